// The main window and its three buttons.
#include "app/UntPrincipal.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/Dialogs.h"
#include "app/Application.h"
#include "app/Fonts.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"

namespace vl {

TFrmPrincipal* FrmPrincipal = nullptr;

namespace {

constexpr char kCaption[] = "Versalume";
constexpr char kHeader[] = "Sistema de Versalume - v1.0";
constexpr char kPicture[] = ":/principal.jpg";
constexpr char kCreditsTitle[] = "Versalume";
// The header, the bar below it and the picture are stacked top to bottom with these heights.
constexpr int kHeaderHeight = 41;
constexpr int kHeaderCellHeight = 30;
constexpr int kBarHeight = 49;
constexpr int kBevel = 1;
constexpr int kQueryButtonWidth = 89;
constexpr int kExitButtonWidth = 75;
constexpr int kPictureMargin = 3;

// The empty strings become blank lines in the credits text.
const char* const kCreditLines[] = {
    "Desenvolvedor:", "Equipe Versalume", "", "Conheça os sites:", "versalume.example.org",
    "docs.versalume.example.org", "biblia.versalume.example.org", "", "Contato:", "contato@versalume.example.org"};

}  // namespace

QString CreditsText() {
  QStringList lines;
  for (const char* line : kCreditLines) lines << QString::fromUtf8(line);
  // Ten entries give nine separators; the empty entries show as blank lines.
  return lines.join(QChar(u'\r'));
}

QString BibleTextCredit() {
  // Button3Click shows this paragraph after the credits text.
  return QString::fromUtf8(
      "Todas as Escrituras em português citadas são da Bíblia Livre (BLIVRE), Copyright © Diego Santos, "
      "Mario Sérgio, e Marco Teles, http://sites.google.com/site/biblialivre/ - versão 2025.1.0 (janeiro de 2025). "
      "Licença Creative Commons Atribuição 3.0 Brasil (http://creativecommons.org/licenses/by/3.0/br/). "
      "Reprodução permitida desde que devidamente mencionados fonte e autores.");
}

// The picture is loaded once, from the resource path, when the widget is built.
TImage::TImage(QWidget* parent) : QWidget(parent), FPicture(QString::fromLatin1(kPicture)) {}

void TImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Drawing into rect() stretches the pixmap to the widget's size, without keeping its aspect
  // ratio.
  p.drawPixmap(rect(), FPicture);
}

// A frameless top-level window. ShowCoveringScreen gives it its size and place.
TFrmPrincipal::TFrmPrincipal() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(DefaultFont());
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  FlowPanel1 = new QLabel(QString::fromUtf8(kHeader), this);
  FlowPanel1->setObjectName(QStringLiteral("FlowPanel1"));
  FlowPanel1->setAlignment(Qt::AlignCenter);
  FlowPanel1->setFont(FontWithCellHeight(TahomaFamily(), kHeaderCellHeight));

  Panel1 = new QFrame(this);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(kBevel);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAutoFillBackground(true);
  Panel1->setBackgroundRole(QPalette::Highlight);  // the active title bar's colour
  Button2 = new QPushButton(QString::fromUtf8("Consulta bíblica"), Panel1);
  Button3 = new QPushButton(QString::fromUtf8("Créditos"), Panel1);
  Button1 = new QPushButton(QString::fromUtf8("Sair"), Panel1);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button3->setObjectName(QStringLiteral("Button3"));
  Button1->setObjectName(QStringLiteral("Button1"));
  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));

  // The tab order runs exit, query and credits, then on to the header label.
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, FlowPanel1);

  connect(Button2, &QPushButton::clicked, this, Handler(this, &TFrmPrincipal::Button2Click));
  connect(Button3, &QPushButton::clicked, this, Handler(this, &TFrmPrincipal::Button3Click));
  connect(Button1, &QPushButton::clicked, this, Handler(this, &TFrmPrincipal::Button1Click));
}

void TFrmPrincipal::resizeEvent(QResizeEvent*) {
  const int w = width();
  FlowPanel1->setGeometry(0, 0, w, kHeaderHeight);
  Panel1->setGeometry(0, kHeaderHeight, w, kBarHeight);
  const int inner = kBarHeight - 2 * kBevel;
  Button2->setGeometry(kBevel, kBevel, kQueryButtonWidth, inner);
  Button1->setGeometry(w - kBevel - kExitButtonWidth, kBevel, kExitButtonWidth, inner);
  // Credits takes the width left between the other two. At width 800: query covers 1–90, exit
  // starts at 724, and credits spans 90–724 (634 px); all three are 47 px tall.
  Button3->setGeometry(kBevel + kQueryButtonWidth, kBevel, w - 2 * kBevel - kQueryButtonWidth - kExitButtonWidth, inner);
  const int top = kHeaderHeight + kBarHeight;
  // The picture fills everything below the header and bar (top 90), with a 3 px margin on each
  // side.
  Image1->setGeometry(kPictureMargin, top + kPictureMargin, w - 2 * kPictureMargin,
                      height() - top - 2 * kPictureMargin);
}

void TFrmPrincipal::ShowCoveringScreen() {
  // The available geometry leaves out areas the system keeps, such as a taskbar.
  setGeometry(QApplication::primaryScreen()->availableGeometry());
  show();
}

void TFrmPrincipal::Button2Click() {
  // The text search is opened again before the query window shows.
  DM->RudQuery1.Open();
  FrmConsultaPassagemBiblica->ShowModal();
}

void TFrmPrincipal::Button3Click() {
  // The doubled '\r' leaves a blank line between the credits and the Bible text note.
  Dialogs().ShowInformation(this, QString::fromUtf8(kCreditsTitle), CreditsText() + QString::fromUtf8("\r\r") + BibleTextCredit());
}

void TFrmPrincipal::Button1Click() { QApplication::quit(); }

}  // namespace vl
