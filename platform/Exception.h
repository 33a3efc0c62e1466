// The root of every failure the framework raises: an exception carrying a
// UTF-16 message, with its class name for error boxes.
#pragma once

#include <exception>
#include <string>

#include "platform/Format.h"
#include "platform/Text.h"

namespace vl {

// Invariant: FWhat is always the UTF-8 form of FMessage.
class Exception : public std::exception {
 public:
  explicit Exception(String message);
  Exception(StringView fmt, std::initializer_list<FormatArg> args);

  const String& Message() const { return FMessage; }
  void SetMessage(String message);
  // The class name shown in error boxes ("Application Error" names it).
  virtual String ClassName() const { return u"Exception"; }
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  String FMessage;
  std::string FWhat;
};

// Declares an exception class derived from `base` that only adds its name.
#define VL_DECLARE_EXCEPTION(name, base)                      \
  class name : public base {                                  \
   public:                                                    \
    using base::base;                                         \
    ::vl::String ClassName() const override { return u"" #name; } \
  }

VL_DECLARE_EXCEPTION(EConvertError, Exception);     // a value or format that cannot be converted
VL_DECLARE_EXCEPTION(EArgumentException, Exception);  // a bad argument (out of range, malformed)
VL_DECLARE_EXCEPTION(EReadError, Exception);        // a read past the end of a stream or buffer

}  // namespace vl
