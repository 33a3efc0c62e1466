// Format: fills a message format with its arguments.
#include "platform/Format.h"

#include <cstdio>
#include <limits>

#include "platform/Exception.h"

namespace vl {
namespace {

constexpr char16_t kFormatError[] = u"Format '%s' invalid or incompatible with argument";

// The whole format text replaces the "%s" of the message.
[[noreturn]] void Invalid(StringView fmt) {
  // Built by hand: calling Format here could recurse on a bad format.
  String msg = kFormatError;
  msg.replace(msg.find(u"%s"), 2, fmt);
  throw EConvertError(msg);
}

// Widens each byte; used only on the ASCII output of Digits and snprintf.
String Ascii(const std::string& s) { return String(s.begin(), s.end()); }

// Pads with spaces up to width, right-aligned unless left is set; longer text is never cut.
String Pad(String text, int width, bool left) {
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    String fill(static_cast<size_t>(width) - text.size(), u' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

// Digits of `magnitude` in `base`, padded with zeros to `precision` digits.
String Digits(std::uint64_t magnitude, int base, bool upper, int precision) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[magnitude % base]);
    magnitude /= base;
  } while (magnitude);
  // For example, 42 with precision 5 gives "00042".
  if (precision > 0 && s.size() < static_cast<size_t>(precision)) s.insert(0, precision - s.size(), '0');
  return Ascii(s);
}

}  // namespace

String Format(StringView fmt, std::initializer_list<FormatArg> args) {
  String out;
  out.reserve(fmt.size() + 16);
  const FormatArg* argv = args.begin();
  size_t argc = args.size(), next = 0, i = 0;

  // A format that names more arguments than were given throws here instead of reading past the
  // list.
  auto takeArg = [&]() -> const FormatArg& {
    if (next >= argc) Invalid(fmt);
    return argv[next++];
  };
  // Serves "*" widths and precisions; a text or double argument throws.
  auto takeInt = [&]() -> int {
    const auto& v = takeArg().Value();
    if (const auto* p = std::get_if<std::int64_t>(&v)) return static_cast<int>(*p);
    if (const auto* p = std::get_if<std::uint64_t>(&v)) return static_cast<int>(*p);
    Invalid(fmt);
  };
  // "*" takes the value from the next argument. Digits throw once the value exceeds 100000 and
  // another digit follows.
  auto readNumber = [&](int& value) -> bool {
    if (i < fmt.size() && fmt[i] == u'*') { ++i; value = takeInt(); return true; }
    bool any = false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
      if (value > 100000) Invalid(fmt);
      value = value * 10 + (fmt[i++] - u'0');
      any = true;
    }
    return any;
  };

  while (i < fmt.size()) {
    char16_t c = fmt[i++];
    if (c != u'%') { out.push_back(c); continue; }
    if (i >= fmt.size()) Invalid(fmt);
    if (fmt[i] == u'%') { out.push_back(u'%'); ++i; continue; }

    // Digits followed by ':' select the argument index, as in "%1:s", and later specifiers
    // continue from that index plus one. Without ':' the digits were a width, so i returns to
    // start and they are read again below.
    size_t start = i;
    int number = 0;
    // '*' is excluded so that "%*d" is not mistaken for an index.
    bool digits = i < fmt.size() && fmt[i] != u'*' && readNumber(number);
    if (digits && i < fmt.size() && fmt[i] == u':') {
      ++i;
      if (static_cast<size_t>(number) >= argc) Invalid(fmt);
      next = static_cast<size_t>(number);
    } else {
      i = start;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == u'-') { left = true; ++i; }
    int width = 0, precision = -1;
    readNumber(width);
    if (i < fmt.size() && fmt[i] == u'.') {
      ++i;
      // A '.' with no digits means precision 0.
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= fmt.size()) Invalid(fmt);
    char16_t type = fmt[i++];
    const auto& v = takeArg().Value();
    String text;
    switch (type) {
      case u'd': case u'D': case u'u': case u'U': {
        bool negative = false;
        std::uint64_t magnitude;
        if (const auto* p = std::get_if<std::int64_t>(&v)) {
          negative = *p < 0;
          // The negation is done in unsigned arithmetic so the magnitude of the most negative
          // int64 is representable.
          magnitude = negative ? 0 - static_cast<std::uint64_t>(*p) : static_cast<std::uint64_t>(*p);
        } else if (const auto* q = std::get_if<std::uint64_t>(&v)) {
          magnitude = *q;
        } else {
          Invalid(fmt);
        }
        // %u of a negative value prints its 32-bit two's complement: -5 gives 4294967291.
        if ((type == u'u' || type == u'U') && negative) {
          magnitude = static_cast<std::uint32_t>(-static_cast<std::int64_t>(magnitude));
          negative = false;
        }
        text = Digits(magnitude, 10, false, precision);
        if (negative) text.insert(text.begin(), u'-');
        break;
      }
      case u'x': case u'X': {
        std::uint64_t bits;
        if (const auto* p = std::get_if<std::int64_t>(&v)) {
          // Negative 32-bit values print as their 32-bit two's complement.
          bits = (*p < 0 && *p >= std::numeric_limits<std::int32_t>::min())
                     ? static_cast<std::uint32_t>(*p)
                     : static_cast<std::uint64_t>(*p);
        } else if (const auto* q = std::get_if<std::uint64_t>(&v)) {
          bits = *q;
        } else {
          Invalid(fmt);
        }
        // Hex digits are always upper case, so "%x" and "%X" print alike; precision pads with
        // zeros.
        text = Digits(bits, 16, true, precision);
        break;
      }
      case u's': case u'S': {
        const auto* p = std::get_if<String>(&v);
        if (!p) Invalid(fmt);
        // Precision truncates the text: "%.3s" of "abcdef" gives "abc".
        text = precision >= 0 && static_cast<size_t>(precision) < p->size() ? p->substr(0, precision) : *p;
        break;
      }
      case u'c': case u'C': {
        // An integer is taken as one UTF-16 code unit, and a text gives its first unit; an empty
        // text throws.
        if (const auto* p = std::get_if<std::int64_t>(&v)) text = String(1, static_cast<char16_t>(*p));
        else if (const auto* s = std::get_if<String>(&v); s && !s->empty()) text = s->substr(0, 1);
        else Invalid(fmt);
        break;
      }
      case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': {
        double d;
        if (const auto* p = std::get_if<double>(&v)) d = *p;
        else if (const auto* q = std::get_if<std::int64_t>(&v)) d = static_cast<double>(*q);
        else if (const auto* r = std::get_if<std::uint64_t>(&v)) d = static_cast<double>(*r);
        else Invalid(fmt);
        // Builds "%.*f", "%.*e" and so on, so that snprintf takes the precision as an argument.
        char spec[8] = {'%', '.', '*', static_cast<char>(type), 0};
        // The default precision is 2 for f and e and 15 for g.
        int prec = precision >= 0 ? precision : ((type == u'g' || type == u'G') ? 15 : 2);
        char buf[512];
        // snprintf cuts off any output beyond 511 characters.
        std::snprintf(buf, sizeof buf, spec, prec, d);
        text = Ascii(buf);
        break;
      }
      default:
        Invalid(fmt);
    }
    // Width applies last, after conversion and precision.
    out += Pad(std::move(text), width, left);
  }
  return out;
}

}  // namespace vl
