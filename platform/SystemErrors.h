// Failures the runtime itself reports: operating-system call errors,
// input/output misuse and failed internal assertions.
#pragma once

#include "platform/Exception.h"

namespace vl {

VL_DECLARE_EXCEPTION(EOSError, Exception);          // an operating-system call failed
VL_DECLARE_EXCEPTION(EInOutError, Exception);       // "Input/Output error": a stream used out of order
VL_DECLARE_EXCEPTION(EAssertionFailed, Exception);  // an operation reached where it must not be

}  // namespace vl
