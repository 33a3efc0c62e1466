// Start-up order, fatal errors, the error box for failing handlers, and the
// command-line text search.
#include "app/Application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/Console.h"
#include "app/DatabaseFile.h"
#include "app/Dialogs.h"
#include "app/Fonts.h"
#include "app/Passages.h"
#include "app/RemotePanel.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"
#include "app/UntMostrarConsulta.h"
#include "app/UntPrincipal.h"

namespace vl {
namespace {

constexpr char kSearchOption[] = "--buscar";
// Ends the program once the main window has been painted: start-up timing.
constexpr char kTimeStartOption[] = "--medir-inicio";
constexpr char kFatalTitle[] = "Application Error";
constexpr char16_t kFatalText[] = u"Exception %s: %s";
constexpr char kErrorTitle[] = "Versalume";
constexpr char kHelpOption[] = "--help";
constexpr char kConsoleOption[] = "--console";
constexpr char kUsage[] =
    "usage: versalume [--buscar TEXT | --console | --remoto[=[ADDRESS:]PORT] [--imprimir-pin] | --medir-inicio |\n"
    "                  --help]\n";
constexpr char kHelp[] =
    "Versalume: consulta e projeção da Bíblia.\n"
    "  versalume                abre as janelas (precisa de uma sessão gráfica)\n"
    "  versalume --buscar TEXTO lista os versículos com TEXTO, ou os de uma\n"
    "                           referência (\"Jo 3:16\", \"Salmo 23\"), sem janelas\n"
    "  versalume --console      abre o console do operador também com uma tela\n"
    "  versalume --remoto[=PORTA] abre o console com o controle remoto ligado\n"
    "                           (celular e palco pelo navegador; porta 8765, ou\n"
    "                           ENDEREÇO:PORTA para ouvir num endereço só)\n"
    "  versalume --remoto --imprimir-pin\n"
    "                           também escreve o endereço e o PIN na saída\n"
    "                           (para scripts e testes)\n"
    "  versalume --medir-inicio abre a janela principal e sai (mede o início)\n"
    "  versalume --help         mostra esta ajuda\n";
constexpr char kNoDisplay[] =
    "versalume: não há sessão gráfica (DISPLAY ou WAYLAND_DISPLAY) para abrir as janelas.\n"
    "Use-o numa sessão gráfica; a busca \"versalume --buscar TEXTO\" funciona sem ela.\n";
constexpr char kInvalidReference[] = "Referência inválida";
// What tells where the windows go: a platform named, or a display to open.
constexpr const char* kDisplayVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
constexpr char kFieldSeparator = '\t';
// The platform's own texts (dialog buttons, the colour and font dialogs).
constexpr char kPlatformTranslations[] = "qtbase";

String FailureText(const std::exception& failure) {
  if (const auto* e = dynamic_cast<const Exception*>(&failure)) return Format(kFatalText, {e->ClassName(), e->Message()});
  return Format(kFatalText, {"std::exception", failure.what()});
}

// Quits the event loop after the first paint of the window it watches.
class TQuitAfterFirstPaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return QObject::eventFilter(watched, event);
  }
};

bool HasDisplay() {
  for (const char* name : kDisplayVariables)
    if (!qEnvironmentVariableIsEmpty(name)) return true;
  return false;
}

bool HasWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The QApplication is built first because loading translations, loading fonts and setting the
// default font all need it. A StartUp failure returns 1 before the event loop and is also shown as
// a box, since windows now exist.
int RunWindows(int argc, char** argv, bool timeStart) {
  QApplication app(argc, argv);
  LoadProgramTranslations();
  LoadProgramFonts();
  QApplication::setFont(DefaultFont());
  try {
    StartUp();
  } catch (const std::exception& failure) {
    ReportFatalError(failure);
    return 1;
  }
  // The filter lives on the stack until exec returns, but it is installed only when start-up
  // timing was asked for.
  TQuitAfterFirstPaint quitter;
  if (timeStart) FrmPrincipal->installEventFilter(&quitter);
  FrmPrincipal->ShowCoveringScreen();
  // The remote drives the console: the query window opens with it.
  if (RemoteOnStart()) QTimer::singleShot(0, FrmPrincipal, Handler(FrmPrincipal, &TFrmPrincipal::Button2Click));
  const int status = QApplication::exec();
  // Runs only after a normal start; a StartUp failure has already removed what it created.
  ShutDown();
  return status;
}

}  // namespace

// Only vl::Exception is caught: the message goes to stderr and to a box over the active window,
// and the program goes on. Any other exception leaves this function.
void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Exception& e) {
    std::cerr << kErrorTitle << ": " << StringToUtf8(e.Message()) << std::endl;
    Dialogs().ShowError(QApplication::activeWindow(), QString::fromUtf8(kErrorTitle), QString::fromStdU16String(e.Message()));
  }
}

// Example: "amor" gives "%amor%". The reserve is exact because QString::size counts the same
// UTF-16 units the std::u16string holds.
String SearchPattern(StringView typed) {
  // Text typed or pasted with combining accents ("c" + U+0327) is composed
  // first, as the verses are stored.
  const QString composed = QString::fromStdU16String(String(typed)).normalized(QString::NormalizationForm_C);
  String pattern;
  pattern.reserve(static_cast<std::size_t>(composed.size()) + 2);
  pattern += u'%';
  pattern += composed.toStdU16String();
  pattern += u'%';
  return pattern;
}

// The function-local statics load and install the translator on the first call only, and the
// static translator outlives its installation. If loading fails, && skips installing, and the
// result is ignored either way.
void LoadProgramTranslations() {
  static QTranslator platformTexts;
  static const bool loaded =
      platformTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil), QString::fromLatin1(kPlatformTranslations),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(&platformTexts);
  static_cast<void>(loaded);
}

// Always prints to stderr. The box appears only when a QApplication exists, so "--buscar" failures
// never open one.
void ReportFatalError(const std::exception& failure) {
  const String text = FailureText(failure);
  std::cerr << kFatalTitle << ": " << StringToUtf8(text) << std::endl;
  if (HasWindows()) Dialogs().ShowError(nullptr, QString::fromUtf8(kFatalTitle), QString::fromStdU16String(text));
}

// If constructing TDM throws, the unique_ptr deletes the main window and the global is cleared.
// release() runs only after every object exists.
void StartUp() {
  auto principal = std::make_unique<TFrmPrincipal>();
  FrmPrincipal = principal.get();
  try {
    DM = new TDM;
  } catch (...) {
    FrmPrincipal = nullptr;
    throw;
  }
  FrmConsultaPassagemBiblica = new TFrmConsultaPassagemBiblica;
  FrmMostrarConsulta = new TFrmMostrarConsulta;
  principal.release();
}

// Deletes in the reverse of StartUp's order and nulls each global. Deleting a null pointer does
// nothing, so a second call is harmless.
void ShutDown() {
  delete FrmMostrarConsulta;
  FrmMostrarConsulta = nullptr;
  delete FrmConsultaPassagemBiblica;
  FrmConsultaPassagemBiblica = nullptr;
  delete DM;
  DM = nullptr;
  delete FrmPrincipal;
  FrmPrincipal = nullptr;
}

// A parsed reference wins; "Gn 0" is an invalid reference and returns null without touching
// `text`. "amor 3" names no known book and has no separator, so it becomes a text search on "%amor
// 3%". The text query is closed before its parameter changes and then reopened.
TRudQuery* SearchInto(const QString& typed, TRudQuery& text, TRudQuery& passage, const TBookList& books) {
  if (const auto ref = ParseReference(typed, books)) {
    OpenPassage(passage, *ref);
    return &passage;
  }
  if (IsInvalidReference(typed, books)) return nullptr;
  text.Close();
  text.ParamByName(u"plocalizar").Value = Variant(SearchPattern(typed.toStdU16String()));
  text.Open();
  return &text;
}

// The data module is created inside the try, so a failure to open it is reported and gives status
// 1; unique_ptr destroys it on every return.
int RunSearch(StringView text, std::ostream& out) {
  std::unique_ptr<TDM> dm;
  try {
    dm = std::make_unique<TDM>();
    // A reference lists its verses, as the query window does.
    const QString typed = QString::fromStdU16String(String(text));
    TRudQuery* found = SearchInto(typed, dm->RudQuery1, dm->RudQueryPassagem, BookList(*dm));
    if (found == nullptr) {
      std::cerr << kErrorTitle << ": " << kInvalidReference << std::endl;
      return 1;
    }
    const TRudQuery& q = *found;
    std::string line;
    // One line per row, fields joined by tabs with none trailing. toStdString yields UTF-8, and
    // `line` is reused to keep its capacity.
    for (int row = 0; row < q.RecordCount(); ++row) {
      line.clear();
      for (int field = 0; field < q.FieldCount(); ++field) {
        if (field > 0) line += kFieldSeparator;
        line += q.Text(row, field).toStdString();
      }
      line += '\n';
      out << line;
    }
    out.flush();
  } catch (const std::exception& failure) {
    ReportFatalError(failure);
    return 1;
  }
  return 0;
}

// Three passes in order: "--help" anywhere wins, then the first "--buscar" with its next argument,
// even one starting with "--", then the window options.
int RunVersalume(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kHelpOption) == 0) {
      std::cout << kHelp;
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kSearchOption) == 0) {
      // "--buscar" as the last argument has no text: usage, status 2.
      if (i + 1 >= argc) {
        std::cerr << kUsage;
        return 2;
      }
      return RunSearch(Utf8ToString(argv[i + 1]), std::cout);
    }
  }
  bool timeStart = false;
  for (int i = 1; i < argc; ++i) {
    timeStart = timeStart || std::strcmp(argv[i], kTimeStartOption) == 0;
    if (std::strcmp(argv[i], kConsoleOption) == 0) SetConsoleOnDemand(true);
    if (std::strcmp(argv[i], kPrintPinOption) == 0) SetPrintRemotePin(true);
    const QString argument = QString::fromLocal8Bit(argv[i]);
    // Any argument starting with the remote option is parsed. A bad one stops with usage and
    // status 2 before the display check; a good one also turns the console on.
    if (!argument.startsWith(QLatin1String(kRemoteOption))) continue;
    const auto remote = ParseRemoteOption(argument);
    if (!remote) {
      std::cerr << kUsage;
      return 2;
    }
    SetRemoteOnStart(remote);
    SetConsoleOnDemand(true);
  }
  // Checked after every option is read, so a malformed option reports status 2 even without a
  // display.
  if (!HasDisplay()) {
    std::cerr << kNoDisplay;
    return 1;
  }
  return RunWindows(argc, argv, timeStart);
}

}  // namespace vl
