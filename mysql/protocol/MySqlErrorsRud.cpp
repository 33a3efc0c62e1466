// Unit MySqlErrorsRud: the client error table and EMySqlException.
#include "mysql/protocol/MySqlErrorsRud.h"

#include <iterator>

namespace vl {

namespace {

// Indexed from MinError.
constexpr const char16_t* ClientErrors[] = {
    u"Unknown MySQL error",
    u"Can't create UNIX socket (%d)",
    u"Can't connect to local MySQL server through socket '%-.64s' (%d)",
    u"Can't connect to MySQL server on '%s' (%d)",
    u"Can't create TCP/IP socket (%d)",
    u"Unknown MySQL Server Host '%-.64s' (%d)",
    u"MySQL server has gone away",
    u"Protocol mismatch. Server Version = %d Client Version = %d",
    u"MySQL client run out of memory",
    u"Wrong host info",
    u"Localhost via UNIX socket",
    u"%-.64s via TCP/IP",
    u"Error in server handshake",
    u"Lost connection to MySQL server during query",
    u"Commands out of sync;  You can't run this command now",
    u"%-.64s via named pipe",
    u"Can't wait for named pipe to host: %s  pipe: %s (%s)",
    u"Can't open named pipe to host: %s  pipe: %s (%s)",
    u"Can't set state of named pipe to host: %s  pipe: %s (%s)",
    u"Can't initialize character set %s (path: %s)",
    u"Got packet bigger than 'max_allowed_packet'",
    u"Embedded server",
    u"Error on SHOW SLAVE STATUS:",
    u"Error on SHOW SLAVE HOSTS:",
    u"Error connecting to slave:",
    u"Error connecting to master:",
    u"SSL connection error",
    u"Malformed packet",
    u"Invalid use of null pointer",
    u"Statement not prepared",
    u"Not all parameters data supplied",
    u"Data truncated",
    u"No parameters exists in the statement",
    u"Invalid parameter number",
    u"Can't send long data for non string or binary data types (parameter: %s)",
    u"Using unsupported buffer type: %s  (parameter: %s)",
    u"Shared memory (%s)",
    u"Can't open shared memory. Request event don't create  (%s)",
    u"Can't open shared memory. Answer event don't create  (%s)",
    u"Can't open shared memory. File mapping don't create  (%s)",
    u"Can't open shared memory. Map of memory don't create  (%s)",
    u"Can't open shared memory. File mapping don't create for client (%s)",
    u"Can't open shared memory. Map of memory don't create for client (%s)",
    u"Can't open shared memory. %s event don't create for client (%s)",
    u"Can't open shared memory. Server abandoded and don't sent the answer event (%s)",
    u"Can't open shared memory. Can't send the request event to server (%s)",
    u"Wrong or unknown protocol",
    u"Invalid connection handle",
};
// There must be one text for each code from MinError to MaxError, so a code added without its text
// stops the build.
static_assert(std::size(ClientErrors) == MaxError - MinError + 1);

constexpr char16_t kLineBreak[] = u"\r\n";

// The client text (formatted when arguments are given) and Msg on a line of
// its own. A code without client text (a server error) is Msg alone, without
// a leading line break; for 2003 Msg replaces the client text.
String ComposeMessage(std::int32_t ErrorCode, std::initializer_list<FormatArg> Args, StringView Msg) {
  // Without arguments the template comes back raw, with placeholders such as %d kept.
  String text = Args.size() == 0 ? GetError(ErrorCode) : Format(GetError(ErrorCode), Args);
  // With an empty Msg and no arguments, the message equals that of the one-argument constructor.
  if (Msg.empty()) return text;
  // For CR_CONN_HOST_ERROR, Msg replaces the template entirely. A code with empty text also yields
  // Msg alone, with no leading line break.
  if (ErrorCode == CR_CONN_HOST_ERROR || text.empty()) return String(Msg);
  // Example: text "Malformed packet" with Msg "x" gives "Malformed packet\r\nx".
  return text + kLineBreak + String(Msg);
}

}  // namespace

String GetError(std::int32_t Code) {
  // A code outside MinError..MaxError has no client text and gives an empty String.
  if (Code < MinError || Code > MaxError) return String();
  // MinError itself maps to the first entry, "Unknown MySQL error".
  return ClientErrors[Code - MinError];
}

// The text is taken unformatted, so placeholders stay in the message. FErrorCode keeps the code
// even when the code has no text.
EMySqlException::EMySqlException(std::int32_t ErrorCode) : Exception(GetError(ErrorCode)), FErrorCode(ErrorCode) {}

EMySqlException::EMySqlException(std::int32_t ErrorCode, StringView Msg)
    : Exception(ComposeMessage(ErrorCode, {}, Msg)), FErrorCode(ErrorCode) {}

EMySqlException::EMySqlException(std::int32_t ErrorCode, std::initializer_list<FormatArg> Args, StringView Msg)
    : Exception(ComposeMessage(ErrorCode, Args, Msg)), FErrorCode(ErrorCode) {}

}  // namespace vl
