// The operator console: beside the query window when a second screen is
// present (or on demand), it shows the slide next in line and the slide
// live, each as a small rendering of the real output; sends the next slide
// live, blanks the output to the background or to black, keeps a roteiro
// (service order) and the history of what was projected.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <optional>
#include <vector>

#include "app/Slides.h"
#include "app/SlideView.h"

namespace vl {

class TFrmSaida;
class TRemotePanel;

// Console mode: on with more than one screen, or when asked for ("--console").
void SetConsoleOnDemand(bool on);
bool ConsoleWanted();

// Invariant: Live shows what the output shows (with one screen there is no
// output window: a rehearsal); the history lists every slide sent live, the
// last at the bottom, a slide sent twice in a row once; PreviewShown() tells
// whether the slide next in line went live after it was chosen.
class TConsolePanel : public QWidget {
  Q_OBJECT

 public:
  explicit TConsolePanel(QWidget* operatorWindow);
  ~TConsolePanel() override;

  TSlideView* Preview;
  TSlideView* Live;
  QPushButton* ButtonProjetar;
  QPushButton* ButtonFundo;  // blank to the background colour
  QPushButton* ButtonPreta;  // blank to black
  QListWidget* Roteiro;
  QPushButton* ButtonAdicionar;
  QPushButton* ButtonSubir;
  QPushButton* ButtonDescer;
  QPushButton* ButtonRemover;
  QPushButton* ButtonAbrir;
  QPushButton* ButtonSalvar;
  QListWidget* Historico;
  TRemotePanel* Remote;  // the phone remote's switch, address and PIN
  TFrmSaida* Saida;  // owned; top-level

  // Shows the output on the projection screen (none with one screen).
  void StartService();
  void EndService();
  bool Running() const { return FRunning; }
  void SetPreview(const std::optional<TSlide>& slide);
  // Whether the slide next in line has been sent live since it was chosen
  // (then what follows the live slide is the verse after it).
  bool PreviewShown() const { return FPreviewShown; }
  // The look of the output and of both views.
  void SetStyle(const TFontChoice& font, const QColor& background);
  const std::vector<TBibleReference>& RoteiroRefs() const { return FRoteiro; }
  const std::vector<TSlide>& History() const { return FHistory; }

  void ProjetarClick();
  void FundoClick();
  void PretaClick();
  void AdicionarClick();
  void SubirClick();
  void DescerClick();
  void RemoverClick();
  void AbrirClick();
  void SalvarClick();
  void RoteiroChanged();    // the chosen entry is next in line
  void RoteiroActivated();  // Enter or a double click: the entry goes live
  void HistoricoClicked();  // one click projects it again
  // The verse after (+1) or before (-1) the live slide goes live; false, and
  // nothing changes, with nothing live or at either end of the Bible.
  bool StepLive(int step);
  // The roteiro's entry `row` becomes next in line; false when there is none.
  bool ChooseRoteiro(int row);

 signals:
  // What is live, its blanking, the slide next in line or the roteiro changed.
  void Changed();

 private:
  void GoLive(const std::optional<TSlide>& slide);
  void ToggleBlank(TBlank blank);
  void MoveEntry(int step);
  void ShowRoteiro(int current);
  QWidget* FOperator;
  bool FRunning = false;
  bool FPreviewShown = false;
  std::vector<TBibleReference> FRoteiro;
  std::vector<TSlide> FHistory;
};

}  // namespace vl
