// The registrar on a real registry: what scripts write, what unregistering leaves, and scripts
// that must change nothing.
#include <gtest/gtest.h>
#include <statreg.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "support/RegistryDump.h"
#include "support/TempRegistry.h"

namespace {

using Lines = std::vector<std::string>;

// The tests compare whole dumps, so they count on TempRegistryTest to start each one with empty
// hives. The registrar is new for each test too, so replacements do not carry over.
class RegistrarTest : public TempRegistryTest {
 protected:
  HRESULT Register(const OLECHAR* script) { return registrar_.StringRegister(script); }
  HRESULT Unregister(const OLECHAR* script) { return registrar_.StringUnregister(script); }
  CRegObject registrar_;
};

// Mixes the cases that unregistering treats differently: plain keys, NoRemove keys shared with
// others and ForceRemove keys that are cleared first. Values are strings (s), DWORDs (d) or bytes
// (b). A test must add the MODULE replacement before it uses this script.
constexpr const OLECHAR* kServer = ZT(R"(
HKCR
{
	Zel.Thing.1 = s 'A thing'
	{
		CLSID = s '{01234567-89AB-CDEF-0123-456789ABCDEF}'
	}
	NoRemove CLSID
	{
		ForceRemove {01234567-89AB-CDEF-0123-456789ABCDEF} = s 'A thing'
		{
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
}
HKLM
{
	NoRemove Software
	{
		NoRemove 'Browser Helper Objects'
		{
			ForceRemove {01234567-89AB-CDEF-0123-456789ABCDEF} = s ''
			{
				val NoExplorer = d '1'
				val Flags = d '0x1F'
				val Blob = b '00ff10'
			}
		}
	}
}
)");

TEST_F(RegistrarTest, RegistersKeysValuesAndReplacements) {
  registrar_.AddReplacement(ZT("MODULE"), ZT("/opt/zel/thing.so"));
  ASSERT_EQ(Register(kServer), S_OK);
  // In a dump the empty line is the key itself, ' = ' after a key gives its default value and
  // ':Name' a named one. Entries come in name order, not in script order.
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("")),
            (Lines{"", "CLSID", "CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}",
                   "CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF} = 'A thing'",
                   "CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\InprocServer32",
                   "CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\InprocServer32 = "
                   "'/opt/zel/thing.so'",
                   "CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\InprocServer32:ThreadingModel "
                   "= 'Apartment'",
                   "CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\Programmable", "Zel.Thing.1",
                   "Zel.Thing.1 = 'A thing'", "Zel.Thing.1\\CLSID",
                   "Zel.Thing.1\\CLSID = '{01234567-89AB-CDEF-0123-456789ABCDEF}'"}));
  // The hexadecimal '0x1F' is stored as 31, and an empty default value is still written, which
  // differs from having none.
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE,
                    ZT("Software\\Browser Helper Objects\\{01234567-89AB-CDEF-0123-456789ABCDEF}")),
            (Lines{"", "= ''", ":Blob = b00ff10", ":Flags = d31", ":NoExplorer = d1"}));
}

TEST_F(RegistrarTest, RegisteringTwiceLeavesOneSetAndForceRemoveClearsStrays) {
  registrar_.AddReplacement(ZT("MODULE"), ZT("/opt/zel/thing.so"));
  ASSERT_EQ(Register(kServer), S_OK);
  Lines once = DumpKey(HKEY_CLASSES_ROOT, ZT(""));
  // Something left under the class key from an older version goes with ForceRemove.
  CreateKey(ZT("CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\Stale"), HKEY_CLASSES_ROOT);
  // ForceRemove deletes the class key with everything below it before writing it anew, so Stale
  // disappears and the dump equals the first one.
  ASSERT_EQ(Register(kServer), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("")), once);
}

TEST_F(RegistrarTest, UnregisterRemovesOwnKeysAndKeepsNoRemoveKeys) {
  registrar_.AddReplacement(ZT("MODULE"), ZT("/opt/zel/thing.so"));
  ASSERT_EQ(Register(kServer), S_OK);
  // Foreign entries beside ours must survive.
  CreateKey(ZT("CLSID\\{99999999-0000-0000-0000-000000000000}"), HKEY_CLASSES_ROOT);
  CreateKey(ZT("Software\\Browser Helper Objects\\{other}"), HKEY_LOCAL_MACHINE);

  // Zel.Thing.1 goes with its subkey, and so do the two class id keys. CLSID, Software and
  // 'Browser Helper Objects' stay because of NoRemove, and with them the foreign keys inside.
  ASSERT_EQ(Unregister(kServer), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("")),
            (Lines{"", "CLSID", "CLSID\\{99999999-0000-0000-0000-000000000000}"}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, ZT("Software")),
            (Lines{"", "Browser Helper Objects", "Browser Helper Objects\\{other}"}));
  // Nothing registered any more: unregistering again is not an error.
  EXPECT_EQ(Unregister(kServer), S_OK);
}

TEST_F(RegistrarTest, PlainKeysStayWhileOtherSubkeysRemainAndValuesGo) {
  // Mine has no NoRemove and goes on unregistering, while Kept stays. App is a plain key that
  // would go too, but the Foreign subkey holds it.
  const OLECHAR* script = ZT(R"(HKCU { App { val Mine = s 'x' NoRemove val Kept = s 'y' } })");
  ASSERT_EQ(Register(script), S_OK);
  CreateKey(ZT("App\\Foreign"));
  ASSERT_EQ(Unregister(script), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, ZT("App")), (Lines{"", ":Kept = 'y'", "Foreign"}));
}

TEST_F(RegistrarTest, DeleteRemovesOnRegisterOnly) {
  CreateKey(ZT("Old\\Deep"));
  const OLECHAR* script = ZT("HKCU { Delete Old New }");
  // Delete takes Old away with its subkey Deep, while New is an ordinary key and is created.
  ASSERT_EQ(Register(script), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, ZT("")), (Lines{"", "New"}));
  // Removes New; the Delete entry causes no error although Old is gone.
  ASSERT_EQ(Unregister(script), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, ZT("")), (Lines{""}));
}

TEST_F(RegistrarTest, ReplacementsAndQuotesAreDataNotSyntax) {
  // A path with quotes and braces must not change the shape of the script.
  registrar_.AddReplacement(ZT("module"), ZT("/tmp/it's {odd} } path"));
  registrar_.AddReplacement(ZT("NAME"), ZT("first"));
  registrar_.AddReplacement(ZT("name"), ZT("second"));  // replaces the earlier one, ignoring case
  // Inside quotes, two quotes stand for one and %% for a percent sign, so the name becomes Key
  // 'second' and the value ends in 100%. Replacements are put in after the script has been split
  // up, which keeps the quote and braces of the path from being read as syntax.
  ASSERT_EQ(Register(ZT(R"(HKCU { 'Key ''%NAME%''' = s '%MODULE% 100%%' })")), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, ZT("")),
            (Lines{"", "Key 'second'", "Key 'second' = '/tmp/it's {odd} } path 100%'"}));
}

TEST_F(RegistrarTest, BadScriptsChangeNothing) {
  // Many of these begin with a valid entry, so a registrar that wrote while still parsing would
  // leave A behind. The number 4294967296 is one more than a DWORD can hold.
  const OLECHAR* scripts[] = {
      ZT("HKCU { A = s 'x' } HKXX { B }"),       // unknown hive after a good one
      ZT("HKCU { A = s 'x' B { }"),              // missing brace
      ZT("HKCU { A = s 'unterminated }"),        //
      ZT("HKCU { A = q 'x' }"),                  // unknown value type
      ZT("HKCU { A = d '12x' }"),                // not a number
      ZT("HKCU { A = d '4294967296' }"),         // too large for a DWORD
      ZT("HKCU { A = b '0' }"),                  // odd hex digits
      ZT("HKCU { A = s '%NOSUCH%' }"),           // unknown replacement
      ZT("HKCU { A = s '%UNTERMINATED' }"),      //
      ZT("HKCU { val V = s 'x' }"),              // a value needs a key
      ZT("HKCU { ForceRemove val V = s 'x' }"),  //
      ZT("HKCU { A { val V s 'x' } }"),          // missing "="
      ZT("HKCU { '' }"),                         // empty key name
      ZT("{ A }"),                               // no hive
  };
  for (const OLECHAR* script : scripts) {
    // Puts the script into the failure message, as the checks in the loop look the same for every
    // entry.
    SCOPED_TRACE(std::string(script, script + std::char_traits<OLECHAR>::length(script)));
    EXPECT_EQ(Register(script), DISP_E_EXCEPTION);
    // Unregistering reads the script just as strictly, down to unknown replacements.
    EXPECT_EQ(Unregister(script), DISP_E_EXCEPTION);
    EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, ZT("")), (Lines{""}));
  }
}

TEST_F(RegistrarTest, FailedRegistrationIsTakenBack) {
  // A key name longer than 255 characters fails half-way through the script.
  zel::OleString script = ZT("HKCU { First = s 'x' '") + zel::OleString(300, ZT('k')) + ZT("' }");
  // The syntax is valid, so the error comes from the registry while writing, after First has been
  // created. The caller gets the registry's own error, not the one for a bad script, and First
  // must be removed again.
  EXPECT_EQ(Register(script.c_str()), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, ZT("")), (Lines{""}));
}

TEST_F(RegistrarTest, ScriptOfAMissingModuleFails) {
  // The module cannot be found, so the call fails before the resource id and type matter.
  EXPECT_EQ(registrar_.ResourceRegister(ZT("/no/such/module.so"), 101, ZT("REGISTRY")),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
}

}  // namespace
