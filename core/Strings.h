// The texts the add-on shows, from the module's string tables, in the language the user chose for
// the security suite, with US English as the fallback.
//
// LoadAllStrings and FreeAllStrings run under moduleLock (first and last add-on object), so they
// never overlap; in between, any thread may read the texts.
#pragma once
#include <windows.h>
#include <zel/text.h>

#include <memory>

enum : UINT {
  IDS_RETRIEVING_RATING = 102,
  IDS_NO_RATING = 103,
  IDS_GOOD_RATING = 104,
  IDS_AVERAGE_RATING = 105,
  IDS_BAD_RATING = 106,
  IDS_NOT_ENOUGH_VOTES = 107,
  IDS_FEW_VOTES = 108,
  IDS_LIMITED_VOTES = 109,
  IDS_MANY_VOTES = 110,
  IDS_PRODUCT_NAME = 111,
  IDS_OVERALL_RATING = 112,
  IDS_CAST_VOTE = 113,
  IDS_HOW_DO_YOU_LIKE = 114,
  IDS_CONTENT_TYPE = 115,
  IDS_CHECK_ALL = 116,
  IDS_FULL_SCORECARD = 117,
  IDS_SHOPPING = 118,
  IDS_SOCIAL = 119,
  IDS_NEWS = 120,
  IDS_IT = 121,
  IDS_CORPORATE = 122,
  IDS_PORNOGRAPHY = 123,
  IDS_VIOLENCE = 124,
  IDS_DRUGS = 125,
  IDS_GAMBLING = 126,
  IDS_ILLEGAL = 127,
  IDS_LUMVEX = 128,
  IDS_WARNING = 129,
  IDS_VOTE = 130,
  IDS_INPUT_WARNING = 131,
  IDS_PHISHING_WARNING = 132,
  IDS_IGNORE_WARNING = 133,
  IDS_TRUST_DOMAIN = 134,
  IDS_GET_ME_OUT = 135,
  IDS_VAULTEX = 136,
  IDS_VAULTEX_OFFER = 137,
  IDS_YES = 138,
  IDS_YES_ALWAYS = 139,
  IDS_NO = 140,
  IDS_NEVER = 141,
  IDS_LOGIN_PROMPT = 142,
  IDS_NAME = 143,
  IDS_PASSWORD = 144,
  IDS_LOG_IN = 145,
  IDS_LOGIN_FAILED = 146,
  IDS_LOG_OUT = 147,
  IDS_SWITCH_TO_VAULTEX = 148,
};
constexpr UINT kFirstStringId = IDS_RETRIEVING_RATING;
constexpr UINT kLastStringId = IDS_SWITCH_TO_VAULTEX;
constexpr LANGID kUsEnglish = 1033;

// A zero-terminated text owned by its holder.
using LocalizedText = std::unique_ptr<OLECHAR[]>;

// The suite's language: "Engine" in section "Languages" of tamur5.ini in the suite's data folder;
// US English when anything on the way is missing, and for 1909.
LANGID ChooseLanguage();

// String id of the given language, else of US English when the language has no block for it;
// null when there is none or it is empty.
LocalizedText LoadLocalizedString(LANGID language, UINT id);

// Chooses the language and loads every text; texts loaded earlier are replaced.
void LoadAllStrings();
void FreeAllStrings();

// A loaded text; never null: "" when the text is missing, not loaded or id is out of range.
const OLECHAR* GetLocalizedString(UINT id);
// The language LoadAllStrings chose (US English before).
LANGID GetStringsLanguage();

// The module whose string tables are read: by default the module this code is part of (the
// add-on's own); tests point it at another. Null restores the default.
void SetResourceModule(HMODULE module);
HMODULE GetResourceModule();
