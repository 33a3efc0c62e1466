// Start-up and shutdown of the program, its fatal-error report, and the
// window-less text search of "versalume --buscar TEXT".
#pragma once

#include <functional>
#include <ostream>

#include "app/BibleReference.h"
#include "platform/Text.h"

namespace vl {

class TRudQuery;

// The whole program: "--help" prints the options; "--buscar TEXT" searches
// and prints; anything else starts the windows ("--medir-inicio": and ends
// once the main window is painted, for timing start-up), or, with no
// graphical session to show them in, says so and returns 1. Returns the
// process exit status.
int RunVersalume(int argc, char** argv);

// The search Edit1Change runs (the verses of a reference, or pattern "%" +
// text + "%" through DM.RudQuery1), one "LIVRO\tCAPÍTULO\tVERSÍCULO\tTEXTO"
// line per verse in UTF-8. Creates and destroys its own data module. Returns
// the exit status: 1 for a reference not understood; a failure is reported
// like a start-up failure.
int RunSearch(StringView text, std::ostream& out);

// The longest text the search takes.
inline constexpr int kSearchMaxLength = 50;

// The search of typed text, as the query window runs it, into the given
// queries: a reference opens `passage` on its verses, other text opens
// `text` (a text search query) on pattern SearchPattern(typed). Returns the
// query opened, or nothing for a text that is an invalid reference.
TRudQuery* SearchInto(const QString& typed, TRudQuery& text, TRudQuery& passage, const TBookList& books);

// The pattern the text search uses for what the user typed: "%" + text +
// "%", the text in composed (NFC) form.
String SearchPattern(StringView typed);

// Loads the platform's Portuguese (Brazil) texts once (needs the application
// object); the program's own texts are Portuguese already.
void LoadProgramTranslations();

// The four application-wide objects, created in start-up order (all hidden)
// and destroyed in reverse order. StartUp raises what creating DM raises,
// leaving nothing created.
void StartUp();
void ShutDown();

// Runs an event handler; a failure it raises is shown in an error box with
// its message (printed to stderr too) and the program goes on.
void RunHandler(const std::function<void()>& handler);

// A slot that runs `method` of `form` through RunHandler.
template <typename TForm>
auto Handler(TForm* form, void (TForm::*method)()) {
  return [form, method] { RunHandler([form, method] { (form->*method)(); }); };
}

// Reports a failure that ends the program: prints "Application Error" with
// the failure's class and message to stderr and, where someone can dismiss
// it, shows the same as a box.
void ReportFatalError(const std::exception& failure);

}  // namespace vl
