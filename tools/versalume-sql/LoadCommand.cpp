// versalume-sql --load (see LoadCommand.h). Every field goes to the server
// as the file's bytes, so the file is read in the connection's character
// set as LOAD DATA reads it; "\N" is NULL and a column missing at the end of
// a row is NULL. The file is read a chunk at a time as the rows go out, so
// memory does not grow with it.
#include "tools/versalume-sql/LoadCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mysql/provider/MyClassesRud.h"
#include "tools/versalume-sql/TsvReader.h"

namespace vl::tools {

namespace {

constexpr char kProgressFormat[] = "\r%lld rows, %lld rows/s, %d%%";
constexpr char kTooManyFields[] = "line %lld has %zu fields; table %s has %zu columns";
constexpr char kUnreadableFile[] = "cannot read file '%s'";
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
constexpr std::int32_t kRowsBetweenClockReads = 1024;

// Shows progress on a terminal, at most every kProgressInterval.
class TProgress {
 public:
  explicit TProgress(std::uint64_t total) : FTotal(total), FShow(::isatty(STDOUT_FILENO) == 1) {}
  void Tick(const TCRLoader& loader, std::uint64_t done, bool last = false) {
    if (!FShow) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - FShown < kProgressInterval) return;
    FShown = now;
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    std::fputs(LoadProgressLine(loader.FLoadedRows, seconds, done, FTotal).c_str(), stdout);
    if (last) std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::uint64_t FTotal;
  bool FShow;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now(), FShown = FStart;
};

std::string UnreadableFile(const std::string& file) {
  char message[512];
  std::snprintf(message, sizeof message, kUnreadableFile, file.c_str());
  return message;
}

void PutRows(TCRLoader& loader, std::istream& in, std::uint64_t size, const std::string& table,
             const std::string& file) {
  TProgress progress(size);
  TTsvStreamReader rows(in);
  std::vector<TTsvField> fields;
  std::int32_t row = 0;
  const std::size_t columns = loader.FColumns.size();
  while (rows.Next(fields)) {
    ++row;
    if (fields.size() > columns) {
      char message[256];
      std::snprintf(message, sizeof message, kTooManyFields, static_cast<long long>(row), fields.size(),
                    table.c_str(), columns);
      throw Exception(Utf8ToString(message));
    }
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const TTsvField& f = fields[c];
      loader.PutColumnData(std::int32_t(c), row,
                           f ? Variant(Bytes(f->begin(), f->end())) : Variant::Null());
    }
    if (row % kRowsBetweenClockReads == 0) progress.Tick(loader, rows.Consumed());
  }
  if (rows.Failed()) throw Exception(Utf8ToString(UnreadableFile(file)));
  progress.Tick(loader, size, true);
}

}  // namespace

std::string LoadProgressLine(std::int64_t rows, double seconds, std::uint64_t done, std::uint64_t total) {
  const long long rate = seconds > 0 ? static_cast<long long>(double(rows) / seconds) : 0;
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  char line[128];
  std::snprintf(line, sizeof line, kProgressFormat, static_cast<long long>(rows), rate, percent);
  return line;
}

int RunLoad(TMySQLConnection& connection, const std::string& table, const std::string& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    if (!in) {
      std::fprintf(stderr, "versalume-sql: %s\n", UnreadableFile(file).c_str());
      return 1;
    }
    connection.Connect(String());
    TMySQLLoader loader;
    loader.SetConnection(&connection);
    loader.FTableName = Utf8ToString(table);
    loader.CreateColumns();
    // The file's bytes as they are, whatever the column's type.
    for (TCRLoaderColumn& c : loader.FColumns) c.FDataType = dtVarBytes;
    loader.DoLoad([&](TCRLoader& l) { PutRows(l, in, sizeError ? 0 : size, table, file); });
    return 0;
  } catch (const Exception& e) {
    if (::isatty(STDOUT_FILENO) == 1) std::fputc('\n', stdout);  // ends the progress line
    std::fprintf(stderr, "versalume-sql: %s\n", StringToUtf8(e.Message()).c_str());
    return 1;
  }
}

}  // namespace vl::tools
