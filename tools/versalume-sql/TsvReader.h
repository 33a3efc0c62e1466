// The rows of a tab-separated text in the default form of LOAD DATA: fields
// end at a tab, rows at a line feed; a backslash escapes the next byte
// (\0 zero byte, \b backspace, \n line feed, \r carriage return, \t tab,
// \Z control-Z, any other byte stands for itself) and a field that is
// exactly \N is NULL.
//
//   1<TAB>caf\tx<TAB>\N<LF>      ->  "1", "caf<TAB>x", NULL
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::tools {

using TTsvField = std::optional<std::string>;

// Reads the row that starts at pos into fields (reusing their storage) and
// moves pos past its line feed. False when pos is at the end of text. A last
// row without a line feed is a row; a backslash at the very end stands for
// itself.
bool NextTsvRow(std::string_view text, std::size_t& pos, std::vector<TTsvField>& fields);

// The rows of a tab-separated stream, the same as NextTsvRow finds in the
// whole text, read a chunk at a time. Invariant: FBuffer[FPos, FWhole) holds
// whole rows only (each ends at an unescaped line feed, or the stream
// ended), the bytes after FWhole begin the next row; memory holds a chunk
// and the longest row, whatever the stream's length.
class TTsvStreamReader {
 public:
  static constexpr std::size_t kDefaultChunk = 1 << 20;
  explicit TTsvStreamReader(std::istream& in, std::size_t chunk = kDefaultChunk) : FIn(in), FChunk(chunk) {}
  // Reads the next row into fields; false at the end of the stream or when
  // it could not be read (Failed).
  bool Next(std::vector<TTsvField>& fields);
  // Bytes of the rows read so far.
  std::uint64_t Consumed() const { return FConsumed; }
  bool Failed() const { return FIn.bad(); }

 private:
  void Fill();

  std::istream& FIn;
  std::size_t FChunk;
  std::string FBuffer;
  std::size_t FPos = 0, FWhole = 0;
  std::uint64_t FConsumed = 0;
  bool FEnd = false;
};

}  // namespace vl::tools
