// The operator console and its handlers.
#include "app/Console.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Passages.h"
#include "app/RemotePanel.h"
#include "app/Screens.h"
#include "app/UntSaida.h"

namespace vl {
namespace {

constexpr char kNext[] = "Próximo";
constexpr char kLive[] = "Ao vivo";
constexpr char kRoteiro[] = "Roteiro";
constexpr char kHistory[] = "Histórico";
constexpr char kOpenTitle[] = "Abrir roteiro";
constexpr char kSaveTitle[] = "Salvar roteiro";
// The views have a fixed width, and StartService gives them a height that follows the screen's
// proportions.
constexpr int kViewWidth = 288;
// The panel is 24 pixels wider than the views, which leaves room for the layout's margins.
constexpr int kPanelWidth = kViewWidth + 24;

// A process-wide flag, set from the command line before any window exists.
bool& OnDemand() {
  static bool on = false;
  return on;
}

QPushButton* MakeButton(const char* text, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setAutoDefault(false);  // Enter in the search box projects
  return button;
}

// Null when the projection screen is the operator's own screen: with one screen there is no output
// window.
QScreen* OutputScreen(const QWidget* operatorWindow) {
  QScreen* screen = ProjectionScreen(operatorWindow);
  return screen == ScreenOf(operatorWindow) ? nullptr : screen;
}

}  // namespace

void SetConsoleOnDemand(bool on) { OnDemand() = on; }

// Read on every call, so the screens counted are those present at that moment.
bool ConsoleWanted() { return OnDemand() || QGuiApplication::screens().size() > 1; }

// Saida is created without a parent, so the destructor deletes it; the other widgets belong to
// this panel through Qt parenting.
TConsolePanel::TConsolePanel(QWidget* operatorWindow) : QWidget(operatorWindow), FOperator(operatorWindow) {
  setFixedWidth(kPanelWidth);
  Saida = new TFrmSaida;
  Preview = new TSlideView(this);
  Live = new TSlideView(this);
  ButtonProjetar = MakeButton("Projetar (Enter)", this);
  ButtonFundo = MakeButton("Tela de fundo (F7)", this);
  ButtonPreta = MakeButton("Tela preta (F8)", this);
  Roteiro = new QListWidget(this);
  ButtonAdicionar = MakeButton("Adicionar", this);
  ButtonSubir = MakeButton("Subir", this);
  ButtonDescer = MakeButton("Descer", this);
  ButtonRemover = MakeButton("Remover", this);
  ButtonAbrir = MakeButton("Abrir…", this);
  ButtonSalvar = MakeButton("Salvar…", this);
  Historico = new QListWidget(this);
  Remote = new TRemotePanel(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8(kNext), this));
  layout->addWidget(Preview);
  layout->addWidget(ButtonProjetar);
  layout->addWidget(new QLabel(QString::fromUtf8(kLive), this));
  layout->addWidget(Live);
  auto* blanks = new QHBoxLayout;
  blanks->addWidget(ButtonFundo);
  blanks->addWidget(ButtonPreta);
  layout->addLayout(blanks);
  layout->addWidget(new QLabel(QString::fromUtf8(kRoteiro), this));
  layout->addWidget(Roteiro, 2);
  auto* entries = new QGridLayout;
  int cell = 0;
  for (QPushButton* b : {ButtonAdicionar, ButtonSubir, ButtonDescer, ButtonRemover, ButtonAbrir, ButtonSalvar}) {
    // Six buttons in two rows of three: for example, cell 4 goes to row 1, column 1.
    entries->addWidget(b, cell / 3, cell % 3);
    ++cell;
  }
  layout->addLayout(entries);
  layout->addWidget(new QLabel(QString::fromUtf8(kHistory), this));
  layout->addWidget(Historico, 1);
  layout->addWidget(Remote);

  connect(ButtonProjetar, &QPushButton::clicked, this, Handler(this, &TConsolePanel::ProjetarClick));
  connect(ButtonFundo, &QPushButton::clicked, this, Handler(this, &TConsolePanel::FundoClick));
  connect(ButtonPreta, &QPushButton::clicked, this, Handler(this, &TConsolePanel::PretaClick));
  connect(ButtonAdicionar, &QPushButton::clicked, this, Handler(this, &TConsolePanel::AdicionarClick));
  connect(ButtonSubir, &QPushButton::clicked, this, Handler(this, &TConsolePanel::SubirClick));
  connect(ButtonDescer, &QPushButton::clicked, this, Handler(this, &TConsolePanel::DescerClick));
  connect(ButtonRemover, &QPushButton::clicked, this, Handler(this, &TConsolePanel::RemoverClick));
  connect(ButtonAbrir, &QPushButton::clicked, this, Handler(this, &TConsolePanel::AbrirClick));
  connect(ButtonSalvar, &QPushButton::clicked, this, Handler(this, &TConsolePanel::SalvarClick));
  connect(Roteiro, &QListWidget::currentRowChanged, this, Handler(this, &TConsolePanel::RoteiroChanged));
  connect(Roteiro, &QListWidget::itemActivated, this, Handler(this, &TConsolePanel::RoteiroActivated));
  connect(Historico, &QListWidget::itemClicked, this, Handler(this, &TConsolePanel::HistoricoClicked));
  for (auto [key, handler] : {std::pair{Qt::Key_F7, &TConsolePanel::FundoClick}, std::pair{Qt::Key_F8, &TConsolePanel::PretaClick}}) {
    auto* shortcut = new QShortcut(QKeySequence(key), operatorWindow);
    // WindowShortcut lets F7 and F8 work from any widget in the operator window, such as the
    // search box, not just from this panel.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, Handler(this, handler));
  }
}

TConsolePanel::~TConsolePanel() { delete Saida; }

// The design size is taken from the output screen, or the operator's own screen when there is
// none. Example: 1920×1080 gives views of 288×162.
void TConsolePanel::StartService() {
  FRunning = true;
  QScreen* output = OutputScreen(FOperator);
  const QSize design = (output != nullptr ? output : ScreenOf(FOperator))->geometry().size();
  for (TSlideView* view : {Preview, Live}) {
    view->SetDesignSize(design);
    view->setFixedSize(kViewWidth, kViewWidth * design.height() / design.width());
  }
  if (output != nullptr) Saida->StartService(output);
  show();
}

void TConsolePanel::EndService() {
  FRunning = false;
  Saida->EndService();
}

// A new slide next in line resets PreviewShown until it is projected.
void TConsolePanel::SetPreview(const std::optional<TSlide>& slide) {
  Preview->SetSlide(slide);
  FPreviewShown = false;
  emit Changed();
}

void TConsolePanel::SetStyle(const TFontChoice& font, const QColor& background) {
  for (TSlideView* view : {Preview, Live, Saida->View}) view->SetStyle(font, background);
}

// A missing slide changes nothing. Both views leave blanking, then history skips a repeat of its
// last slide, so Historico rows stay index-matched with FHistory.
void TConsolePanel::GoLive(const std::optional<TSlide>& slide) {
  if (!slide) return;
  for (TSlideView* view : {Live, Saida->View}) {
    view->SetSlide(slide);
    view->SetBlank(TBlank::bkNone);
  }
  emit Changed();
  if (!FHistory.empty() && FHistory.back() == *slide) return;
  FHistory.push_back(*slide);
  Historico->addItem(slide->Reference);
  Historico->scrollToBottom();
}

void TConsolePanel::ProjetarClick() {
  // Stays true until SetPreview; an empty preview neither sets it nor goes live.
  FPreviewShown = FPreviewShown || Preview->Slide().has_value();
  GoLive(Preview->Slide());
}

void TConsolePanel::ToggleBlank(TBlank blank) {
  // Pressing the same blank again clears it, while the other button switches straight to its
  // blank. Example: background is showing, F8 gives black.
  const TBlank next = Live->Blank() == blank ? TBlank::bkNone : blank;
  for (TSlideView* view : {Live, Saida->View}) view->SetBlank(next);
  emit Changed();
}

void TConsolePanel::FundoClick() { ToggleBlank(TBlank::bkBackground); }

void TConsolePanel::PretaClick() { ToggleBlank(TBlank::bkBlack); }

void TConsolePanel::ShowRoteiro(int current) {
  const TBookList books = BookList();
  {
    // Signals are blocked so clearing and refilling the list do not reach RoteiroChanged.
    // setCurrentRow then fires it once, making the row next in line; -1 is ignored there.
    const QSignalBlocker block(Roteiro);
    Roteiro->clear();
    for (const TBibleReference& ref : FRoteiro) Roteiro->addItem(ReferenceText(ref, books));
  }
  Roteiro->setCurrentRow(current);
  emit Changed();
}

void TConsolePanel::AdicionarClick() {
  if (!Preview->Slide()) return;
  // Example: with three entries and row 1 current, the reference goes in at 2. With no current
  // row, at is 0 and it goes at the end.
  const int at = Roteiro->currentRow() + 1;  // after the chosen entry, or at the end
  const auto where = at > 0 ? FRoteiro.begin() + at : FRoteiro.end();
  const int row = static_cast<int>(FRoteiro.insert(where, Preview->Slide()->Ref) - FRoteiro.begin());
  ShowRoteiro(row);
}

void TConsolePanel::MoveEntry(int step) {
  const int row = Roteiro->currentRow();
  const int to = row + step;
  // Moving past either end, or with nothing chosen, does nothing.
  if (row < 0 || to < 0 || to >= static_cast<int>(FRoteiro.size())) return;
  std::swap(FRoteiro[static_cast<std::size_t>(row)], FRoteiro[static_cast<std::size_t>(to)]);
  ShowRoteiro(to);
}

void TConsolePanel::SubirClick() { MoveEntry(-1); }

void TConsolePanel::DescerClick() { MoveEntry(1); }

void TConsolePanel::RemoverClick() {
  const int row = Roteiro->currentRow();
  if (row < 0) return;
  FRoteiro.erase(FRoteiro.begin() + row);
  // The same row stays chosen, now holding the next entry; after removing the last entry the new
  // last is chosen, and an empty list gives -1.
  ShowRoteiro(std::min(row, static_cast<int>(FRoteiro.size()) - 1));
}

void TConsolePanel::AbrirClick() {
  const QString path = Dialogs().PickFile(FOperator, QString::fromUtf8(kOpenTitle), false);
  // An empty path means the dialog was cancelled; otherwise the loaded roteiro replaces the whole
  // list.
  if (path.isEmpty()) return;
  FRoteiro = LoadRoteiro(path);
  ShowRoteiro(FRoteiro.empty() ? -1 : 0);
}

void TConsolePanel::SalvarClick() {
  const QString path = Dialogs().PickFile(FOperator, QString::fromUtf8(kSaveTitle), true);
  if (!path.isEmpty()) SaveRoteiro(path, FRoteiro);
}

void TConsolePanel::RoteiroChanged() {
  const int row = Roteiro->currentRow();
  if (row >= 0) SetPreview(SlideOf(FRoteiro[static_cast<std::size_t>(row)]));
}

void TConsolePanel::RoteiroActivated() {
  // Making the entry next in line first lets ProjetarClick send that entry, not the previous
  // preview.
  RoteiroChanged();
  ProjetarClick();
}

void TConsolePanel::HistoricoClicked() {
  const int row = Historico->currentRow();
  // The row indexes FHistory directly because GoLive adds to both together.
  if (row >= 0) GoLive(FHistory[static_cast<std::size_t>(row)]);
}

bool TConsolePanel::StepLive(int step) {
  const auto& live = Live->Slide();
  // With nothing live there is no neighbour, so nothing changes and the result is false.
  const auto beside = live ? VerseBeside(live->Ref, step) : std::nullopt;
  if (!beside) return false;
  GoLive(SlideOf(*beside));
  return true;
}

bool TConsolePanel::ChooseRoteiro(int row) {
  if (row < 0 || row >= static_cast<int>(FRoteiro.size())) return false;
  Roteiro->setCurrentRow(row);
  // setCurrentRow emits nothing for the row already current, hence the explicit call.
  RoteiroChanged();  // also when the row was current already
  return true;
}

}  // namespace vl
