// Locale-order comparison of texts and their sort keys against the collator
// itself: texts of printable ASCII take a shortcut through per-character
// ranks, which must answer exactly as the collator does — case-only and
// punctuation differences, shared starts, ties — in the root order and in
// locales whose collation changes ASCII (contractions, numeric order).
#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/MemCompare.h"

using namespace vl;

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// The collator the comparison stands on, opened as the storage opens it.
class TReference {
 public:
  explicit TReference(bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    const char* locale = uloc_getDefault();
    if (std::strcmp(locale, "en_US_POSIX") == 0) locale = "";
    FCollator = ucol_open(locale, &status);
    ucol_setStrength(FCollator, caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY);
    ucol_setAttribute(FCollator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  }
  ~TReference() { ucol_close(FCollator); }
  int Compare(const String& a, const String& b) const {
    return Sign(ucol_strcoll(FCollator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                             static_cast<int32_t>(b.size())));
  }

 private:
  UCollator* FCollator = nullptr;
};

// Texts that share starts, differ in case only, or hold blanks, digits and
// punctuation; some with a character beyond ASCII (the collator's path).
std::vector<String> SampleTexts(unsigned seed) {
  std::mt19937 rng(seed);
  static const char16_t pool[] = u"aAbBcChHlLzZ09 -_.,'!~@[]{}^`\"\\/|";
  const std::size_t poolSize = std::char_traits<char16_t>::length(pool);
  std::vector<String> texts = {u"", u"a", u"A", u"ab", u"aB", u"a b", u"a-b", u"ch", u"cz", u"hz", u"i",
                               u"a9", u"a10", u"aa", u"z", u"l", u"l\u00b7", u"\u00e9", u"e", u"f"};
  for (int i = 0; i < 300; ++i) {
    String s(rng() % 2 ? u"chA" : u"");
    const std::size_t n = rng() % 6;
    for (std::size_t k = 0; k < n; ++k) s += pool[rng() % poolSize];
    if (rng() % 10 == 0) s += u'\u00e9';
    texts.push_back(s);
  }
  return texts;
}

// Every pair of sample texts, by LocaleCompare and by short keys, against
// the collator; returns the first disagreement, empty when there is none.
std::string Disagreement() {
  const std::vector<String> texts = SampleTexts(7);
  for (bool caseInsensitive : {false, true}) {
    TReference reference(caseInsensitive);
    std::vector<std::string> keys(texts.size());
    std::vector<bool> keyed(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
      keyed[i] = AppendAsciiLocaleSortKey(texts[i], caseInsensitive, keys[i]);
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = 0; j < texts.size(); ++j) {
        const int expected = reference.Compare(texts[i], texts[j]);
        const std::string pair = StringToUtf8(texts[i]) + " | " + StringToUtf8(texts[j]) +
                                 (caseInsensitive ? " (case ignored)" : "");
        if (Sign(LocaleCompare(texts[i], texts[j], caseInsensitive)) != expected) return "compare: " + pair;
        if (keyed[i] && keyed[j] && Sign(keys[i].compare(keys[j])) != expected) return "keys: " + pair;
      }
  }
  return {};
}

// Runs Disagreement on a fresh thread (whose collators open afresh) under
// the default locale `locale`.
std::string DisagreementUnder(const char* locale) {
  const std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault(locale, &status);
  std::string result;
  std::thread([&] { result = Disagreement(); }).join();
  uloc_setDefault(saved.c_str(), &status);
  return result;
}

TEST(LocaleCompare, AsciiShortcutAnswersAsTheCollator) {
  // Root order; Czech ("ch" after "h"), Danish ("aa" after "z"), Catalan
  // ("l" with a middle dot), numeric ordering of digits.
  for (const char* locale : {"en_US_POSIX", "cs_CZ", "da_DK", "ca_ES", "en_US@colNumeric=yes", "pt_BR"})
    EXPECT_EQ(DisagreementUnder(locale), "") << locale;
}

TEST(LocaleCompare, ShortKeysOnlyForPrintableAscii) {
  std::string key;
  EXPECT_TRUE(AppendAsciiLocaleSortKey(u"Ab c~", false, key));
  EXPECT_EQ(key.find('\0'), std::string::npos);  // sorting pads keys with zeros
  for (const char16_t* text : {u"caf\u00e9", u"tab\there", u"new\nline"}) {
    std::string none;
    EXPECT_FALSE(AppendAsciiLocaleSortKey(text, true, none)) << StringToUtf8(text);
    EXPECT_TRUE(none.empty());
  }
}

}  // namespace
