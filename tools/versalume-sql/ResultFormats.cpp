// The boxed-table and vertical output forms of versalume-sql.
#include "ResultFormats.h"

#include <algorithm>

#include "mysql/protocol/MyCallRud.h"
#include "platform/Text.h"

namespace vl {

namespace {

constexpr char kNull[] = "NULL";
constexpr std::size_t kNullWidth = 4;
constexpr char kRowStars[] = "***************************";
constexpr std::size_t kMaxNameWidth = 1024;  // the padding of a column name stops here
// The first code point that needs four UTF-8 bytes; with ccUtf8mb3 any code point from here up
// counts as malformed.
constexpr char32_t kFirstFourByte = 0x10000;

// Code-point ranges that take two screen cells; 0x303F is excluded from its range.
bool IsWide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// value padded to `width` cells, on the left for numbers; NUL printed as a
// space.
void AppendPadded(std::string& out, std::string_view value, std::size_t width, bool right, TCellCount count) {
  // Padding is the width minus the value's cells, never below 0. At width 6, a two-character wide
  // value takes 4 cells and gets 2 spaces.
  const std::size_t cells = DisplayCells(value, count);
  const std::size_t pad = width > cells ? width - cells : 0;
  if (right) out.append(pad, ' ');
  const std::size_t start = out.size();
  out += value;
  // Only the appended value is scanned for NUL, never the earlier part of the line.
  std::replace(out.begin() + std::ptrdiff_t(start), out.end(), '\0', ' ');
  if (!right) out.append(pad, ' ');
}

}  // namespace

std::size_t DisplayCells(std::string_view text, TCellCount count) {
  if (count == ccBytes) return text.size();
  std::size_t cells = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t cp = DecodeUtf8CodePoint(text, i);
    // A U+FFFD decoded from a single byte marks a bad byte, while a real U+FFFD spans three bytes
    // and counts normally. Decoding restarts one byte later, so "\xFFa" counts 1 cell.
    const bool malformed = (cp == 0xFFFD && i == at + 1) || (count == ccUtf8mb3 && cp >= kFirstFourByte);
    if (malformed) {
      i = at + 1;  // each byte of it on its own, none taking a cell
      continue;
    }
    cells += IsWide(cp) ? 2 : 1;
  }
  return cells;
}

bool IsNumericColumn(std::uint8_t t) {
  // Type codes up to INT24 except TIMESTAMP, plus YEAR and NEWDECIMAL.
  return (t <= MYSQL_TYPE_INT24 && t != MYSQL_TYPE_TIMESTAMP) || t == MYSQL_TYPE_YEAR || t == MYSQL_TYPE_NEWDECIMAL;
}

std::string FormatTable(const std::vector<TResultColumn>& columns, const std::vector<TResultRow>& rows,
                        bool columnNames, TCellCount count) {
  std::vector<std::size_t> widths(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Widths count bytes, as the standard client's do; padding counts cells.
    std::size_t w = columnNames ? columns[i].Name.size() : 0;
    // A nullable column "name" holding only "x" gets width 4 from NULL.
    for (const TResultRow& row : rows) w = std::max(w, row[i] ? row[i]->size() : kNullWidth);
    if (!columns[i].NotNull) w = std::max(w, kNullWidth);
    widths[i] = w;
  }
  std::string separator = "+";
  // Each column gets two extra dashes, for the space on either side of its cells.
  for (std::size_t w : widths) separator += std::string(w + 2, '-') + "+";
  separator += '\n';
  std::string out = separator;
  if (columnNames) {
    out += '|';
    for (std::size_t i = 0; i < columns.size(); ++i) {
      out += ' ';
      // The separator still uses the full width, so a name is padded only up to the cap.
      AppendPadded(out, columns[i].Name, std::min(widths[i], kMaxNameWidth), false, count);
      out += " |";
    }
    out += '\n';
    out += separator;
  }
  for (const TResultRow& row : rows) {
    out += '|';
    for (std::size_t i = 0; i < columns.size(); ++i) {
      out += ' ';
      // NULL follows the column's alignment, so it is right-aligned in numeric columns.
      AppendPadded(out, row[i] ? std::string_view(*row[i]) : std::string_view(kNull), widths[i],
                   IsNumericColumn(columns[i].MyType), count);
      out += " |";
    }
    out += '\n';
  }
  out += separator;
  return out;
}

// Names are right-aligned to the longest name, measured in bytes; values are printed unpadded,
// with NUL as a space.
std::string FormatVertical(const std::vector<TResultColumn>& columns, const std::vector<TResultRow>& rows,
                           bool columnNames) {
  std::size_t nameWidth = 0;
  for (const TResultColumn& c : columns) nameWidth = std::max(nameWidth, c.Name.size());
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += std::string(kRowStars) + " " + std::to_string(r + 1) + ". row " + kRowStars + "\n";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columnNames) {
        out.append(nameWidth - columns[i].Name.size(), ' ');
        out += columns[i].Name + ": ";
      }
      if (rows[r][i]) {
        std::string value = *rows[r][i];
        std::replace(value.begin(), value.end(), '\0', ' ');
        out += value;
      } else {
        out += kNull;
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace vl
