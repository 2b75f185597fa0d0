// The registrar: runs a registry script to register or unregister a server.
//
// Script syntax (the subset servers use; keywords and hive names ignore case):
//
//   HKCR                                    hive: HKCR, HKCU, HKLM, HKU or their long names
//   {
//     NoRemove CLSID                        a key; NoRemove: never deleted
//     {
//       ForceRemove {0A1B...} = s 'Name'    ForceRemove: deleted whole, also before registering
//       {
//         InprocServer32 = s '%MODULE%'     default value: s text, e expandable text,
//         {                                   d number (decimal or 0x hex), b hex bytes
//           val ThreadingModel = s 'Apartment'    a named value
//         }
//       }
//       Delete OldKey                       deleted when registering, left alone otherwise
//     }
//   }
//
// Tokens are separated by white space, so "{" and "}" open and close only as tokens of their
// own; a name such as {0A1B...} is one token. Names and texts may be quoted with single quotes
// ('' stands for a quote inside). "%NAME%" is replaced by the text given with AddReplacement and
// "%%" by "%"; replacements are made inside tokens after the script has been split, so a
// replacement text (a module path with quotes or braces, say) is always taken as data.
//
// Registering creates every key, sets every value and, for ForceRemove keys, deletes what was
// there first. Unregistering deletes ForceRemove keys whole; other keys lose their listed values
// (unless "NoRemove val") and are deleted when no subkey is left; NoRemove keys stay. Keys that
// do not exist are passed over. A script that does not parse, or names an unknown replacement,
// changes nothing and gives DISP_E_EXCEPTION; a registry failure gives its error as an HRESULT.
// When registering fails half-way, what was registered is unregistered again.
#pragma once
#include <oleauto.h>
#include <winreg.h>
#include <zel/text.h>

#include <string>
#include <utility>
#include <vector>

// A replacement for UpdateRegistryFromResource: "%szKey%" becomes szData.
struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

class CRegObject {
 public:
  CRegObject() = default;
  CRegObject(const CRegObject&) = delete;
  CRegObject& operator=(const CRegObject&) = delete;

  // A later replacement of the same name (ignoring case) takes the place of the earlier one.
  HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item);
  HRESULT ClearReplacements();

  // The script as text.
  HRESULT StringRegister(LPCOLESTR data);
  HRESULT StringUnregister(LPCOLESTR data);

  // The script from resource nID (or szID) of type szType of the module at resFileName (UTF-8
  // text, the module loaded for the call if it is not already).
  HRESULT ResourceRegister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType);
  HRESULT ResourceUnregister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType);
  HRESULT ResourceRegisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType);
  HRESULT ResourceUnregisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType);

 private:
  HRESULT RunText(LPCOLESTR data, bool doRegister);
  HRESULT RunResource(LPCOLESTR resFileName, LPCWSTR id, LPCOLESTR szType, bool doRegister);

  std::vector<std::pair<zel::OleString, zel::OleString>> replacements_;
};
