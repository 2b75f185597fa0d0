// The registrar on a real registry: what scripts write, what unregistering leaves, and scripts
// that must change nothing.
#include <gtest/gtest.h>
#include <statreg.h>

#include <string>
#include <vector>

#include "support/RegistryDump.h"
#include "support/TempRegistry.h"

namespace {

using Lines = std::vector<std::string>;

// Each test has its own registrar, so replacements added in one don't reach another.
class RegistrarTest : public TempRegistryTest {
 protected:
  HRESULT Register(const char16_t* script) { return registrar_.StringRegister(script); }
  HRESULT Unregister(const char16_t* script) { return registrar_.StringUnregister(script); }
  CRegObject registrar_;
};

// One script with each kind of entry: a plain key, NoRemove for keys shared with others, and
// ForceRemove for keys that are rebuilt from nothing. Names with spaces need quotes.
constexpr const char16_t* kServer =
    uR"(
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
)";

TEST_F(RegistrarTest, RegistersKeysValuesAndReplacements) {
  // Replacements have to be added before the script runs, because an unknown name between percent
  // signs makes the whole script fail.
  registrar_.AddReplacement(u"MODULE", u"/opt/zel/thing.so");
  ASSERT_EQ(Register(kServer), S_OK);
  // In the dump, "" is the key itself, "= '...'" its default value and ":Name" a named value.
  // %MODULE% has been replaced by the path given above.
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u""),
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
  // The number may be written in decimal or in hex: '0x1F' is stored as 31. Blob's digits are read
  // in pairs, one byte each.
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE,
                    u"Software\\Browser Helper Objects\\{01234567-89AB-CDEF-0123-456789ABCDEF}"),
            (Lines{"", "= ''", ":Blob = b00ff10", ":Flags = d31", ":NoExplorer = d1"}));
}

TEST_F(RegistrarTest, RegisteringTwiceLeavesOneSetAndForceRemoveClearsStrays) {
  registrar_.AddReplacement(u"MODULE", u"/opt/zel/thing.so");
  ASSERT_EQ(Register(kServer), S_OK);
  Lines once = DumpKey(HKEY_CLASSES_ROOT, u"");
  // Something left under the class key from an older version goes with ForceRemove.
  CreateKey(u"CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\Stale", HKEY_CLASSES_ROOT);
  // ForceRemove deletes the class key with all that is below it before writing it again, so Stale
  // disappears and the dump equals the first one.
  ASSERT_EQ(Register(kServer), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u""), once);
}

TEST_F(RegistrarTest, UnregisterRemovesOwnKeysAndKeepsNoRemoveKeys) {
  registrar_.AddReplacement(u"MODULE", u"/opt/zel/thing.so");
  ASSERT_EQ(Register(kServer), S_OK);
  // Foreign entries beside ours must survive.
  CreateKey(u"CLSID\\{99999999-0000-0000-0000-000000000000}", HKEY_CLASSES_ROOT);
  CreateKey(u"Software\\Browser Helper Objects\\{other}", HKEY_LOCAL_MACHINE);

  // The plain key Zel.Thing.1 goes together with its subkey. CLSID and Browser Helper Objects are
  // marked NoRemove and stay, with the foreign entries in them.
  ASSERT_EQ(Unregister(kServer), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u""),
            (Lines{"", "CLSID", "CLSID\\{99999999-0000-0000-0000-000000000000}"}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, u"Software"),
            (Lines{"", "Browser Helper Objects", "Browser Helper Objects\\{other}"}));
  // Nothing registered any more: unregistering again is not an error.
  EXPECT_EQ(Unregister(kServer), S_OK);
}

TEST_F(RegistrarTest, PlainKeysStayWhileOtherSubkeysRemainAndValuesGo) {
  // NoRemove before val keeps that one value. Unregistering deletes Mine and leaves Kept, and App
  // itself stays because Foreign is still below it.
  const char16_t* script = uR"(HKCU { App { val Mine = s 'x' NoRemove val Kept = s 'y' } })";
  ASSERT_EQ(Register(script), S_OK);
  CreateKey(u"App\\Foreign");
  ASSERT_EQ(Unregister(script), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, u"App"), (Lines{"", ":Kept = 'y'", "Foreign"}));
}

TEST_F(RegistrarTest, DeleteRemovesOnRegisterOnly) {
  CreateKey(u"Old\\Deep");
  // Delete applies to Old alone, and New is an ordinary key after it. Registering removes Old
  // together with Deep and creates New, and unregistering then removes New.
  const char16_t* script = u"HKCU { Delete Old New }";
  ASSERT_EQ(Register(script), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, u""), (Lines{"", "New"}));
  ASSERT_EQ(Unregister(script), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, u""), (Lines{""}));
}

TEST_F(RegistrarTest, ReplacementsAndQuotesAreDataNotSyntax) {
  // A path with quotes and braces must not change the shape of the script.
  registrar_.AddReplacement(u"module", u"/tmp/it's {odd} } path");
  registrar_.AddReplacement(u"NAME", u"first");
  registrar_.AddReplacement(u"name", u"second");  // replaces the earlier one, ignoring case
  // Within quotes '' stands for one quote and %% for one percent sign, so the key becomes Key
  // 'second'. Quotes and braces that come in through a replacement are taken as text, so the path
  // can't end the string or the block.
  ASSERT_EQ(Register(uR"(HKCU { 'Key ''%NAME%''' = s '%MODULE% 100%%' })"), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, u""),
            (Lines{"", "Key 'second'", "Key 'second' = '/tmp/it's {odd} } path 100%'"}));
}

TEST_F(RegistrarTest, BadScriptsChangeNothing) {
  // Several scripts begin with a valid entry, so they would leave A behind if writing started
  // before the whole text had been checked. 4294967296 is one more than a DWORD can hold.
  const char16_t* scripts[] = {
      u"HKCU { A = s 'x' } HKXX { B }",       // unknown hive after a good one
      u"HKCU { A = s 'x' B { }",              // missing brace
      u"HKCU { A = s 'unterminated }",        //
      u"HKCU { A = q 'x' }",                  // unknown value type
      u"HKCU { A = d '12x' }",                // not a number
      u"HKCU { A = d '4294967296' }",         // too large for a DWORD
      u"HKCU { A = b '0' }",                  // odd hex digits
      u"HKCU { A = s '%NOSUCH%' }",           // unknown replacement
      u"HKCU { A = s '%UNTERMINATED' }",      //
      u"HKCU { val V = s 'x' }",              // a value needs a key
      u"HKCU { ForceRemove val V = s 'x' }",  //
      u"HKCU { A { val V s 'x' } }",          // missing "="
      u"HKCU { '' }",                         // empty key name
      u"{ A }",                               // no hive
  };
  for (const char16_t* script : scripts) {
    SCOPED_TRACE(std::string(script, script + std::char_traits<char16_t>::length(script)));
    EXPECT_EQ(Register(script), DISP_E_EXCEPTION);
    // Unregistering parses the script by the same rules, and so fails with the same error.
    EXPECT_EQ(Unregister(script), DISP_E_EXCEPTION);
    EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, u""), (Lines{""}));
  }
}

TEST_F(RegistrarTest, FailedRegistrationIsTakenBack) {
  // A key name longer than 255 characters fails half-way through the script.
  std::u16string script = u"HKCU { First = s 'x' '" + std::u16string(300, u'k') + u"' }";
  // The script is well formed, so the error is the registry's own and not the one for bad syntax.
  // First comes before the failing key and has to be undone.
  EXPECT_EQ(Register(script.c_str()), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(DumpKey(HKEY_CURRENT_USER, u""), (Lines{""}));
}

TEST_F(RegistrarTest, ScriptOfAMissingModuleFails) {
  // The module can't be loaded, so its error comes back, whatever resource was asked for.
  EXPECT_EQ(registrar_.ResourceRegister(u"/no/such/module.so", 101, u"REGISTRY"),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
}

}  // namespace
