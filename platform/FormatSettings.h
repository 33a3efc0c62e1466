// The format-settings record: separators, date and time formats and the
// AM/PM texts that number and date texts are written and read with. One
// process-wide record, settable; never taken from the process locale.
#pragma once

#include <memory>

#include "platform/Text.h"

namespace vl {

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'-';
  char16_t TimeSeparator = u':';
  String ShortDateFormat = u"yyyy/mm/dd";  // "/" stands for DateSeparator
  String LongTimeFormat = u"hh:nn:ss";     // ":" stands for TimeSeparator
  String TimeAMString = u"AM";
  String TimePMString = u"PM";
};

// The process-wide record as it is now. The reference stays valid and
// unchanged for the calling thread until its next call (each thread keeps
// its own snapshot; a call after SetFormatSettings picks up the new one), so
// readers pay one atomic load and never copy the texts. Take it once per
// operation and pass it on.
const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

}  // namespace vl
