// The root exception class.
#include "platform/Exception.h"

#include <utility>

namespace vl {

Exception::Exception(String message) : FMessage(std::move(message)), FWhat(StringToUtf8(FMessage)) {}

// Format runs before delegation, so a malformed fmt throws EConvertError instead of building this
// exception.
Exception::Exception(StringView fmt, std::initializer_list<FormatArg> args) : Exception(Format(fmt, args)) {}

// Both members are updated together, which keeps what() in step with Message().
void Exception::SetMessage(String message) {
  FMessage = std::move(message);
  FWhat = StringToUtf8(FMessage);
}

}  // namespace vl
