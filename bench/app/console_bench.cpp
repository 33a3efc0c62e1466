// The operator console on two offscreen screens, on the real Bible: the
// slide next in line sent live until the output window has painted it; the
// phone remote's "Projetar" over loopback HTTP until the output has painted
// the verse; a change pushed to 20 pages' WebSockets until every one has it.
// Run as it is (it configures the offscreen platform with two screens).
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>
#include <memory>
#include <vector>

#include "AppBench.h"
#include "app/Application.h"
#include "app/BibleReference.h"
#include "app/Console.h"
#include "app/Fonts.h"
#include "app/Passages.h"
#include "app/RemotePanel.h"
#include "app/RemoteServer.h"
#include "app/RemoteService.h"
#include "app/Slides.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntSaida.h"

namespace {

using namespace vl;
using namespace vl::bench;

constexpr int kPages = 20;

TConsolePanel& Console() { return *FrmConsultaPassagemBiblica->Console; }

// Two neighbouring verses, next in line by turns, so each send changes the output.
TSlide Slide(int iteration) {
  return *SlideOf(*ParseReference(QString::fromUtf8(iteration % 2 == 0 ? "Jo 3:16" : "Jo 3:17"), BookList()));
}

// "Projetar": the slide next in line goes live, until the output and the
// console's live view have painted it.
void BM_PreviewToLive(benchmark::State& state) {
  TPaintCounter output(Console().Saida->View), live(Console().Live);
  TCpuMeter cpu(state);
  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Console().SetPreview(Slide(iteration++));
    Settle();
    const int outputBefore = output.Count(), liveBefore = live.Count();
    state.ResumeTiming();
    const auto span = cpu.Span();
    Console().ProjetarClick();
    if (!ProcessUntil([&] { return output.Count() > outputBefore && live.Count() > liveBefore; }))
      state.SkipWithError("the output was not painted");
  }
}
BENCHMARK(BM_PreviewToLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// A phone logged in to the remote over loopback.
class TPhone {
 public:
  TPhone() {
    TRemotePanel& remote = *Console().Remote;
    remote.TurnOn({QHostAddress(QHostAddress::LocalHost), 0});
    FBase = QStringLiteral("http://127.0.0.1:%1").arg(remote.Server().Port());
    QNetworkReply* reply = Post("/api/entrar", QJsonDocument(QJsonObject{{"pin", remote.Service().Pin()}}).toJson());
    ProcessUntil([reply] { return reply->isFinished(); });
    const QByteArray setCookie = reply->rawHeader("Set-Cookie");
    FCookie = setCookie.left(setCookie.indexOf(';'));
    reply->deleteLater();
  }
  QNetworkReply* Post(const char* path, const QByteArray& body = "{}") {
    QNetworkRequest request(QUrl(FBase + QLatin1String(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!FCookie.isEmpty()) request.setRawHeader("Cookie", FCookie);
    return FNetwork.post(request, body);
  }
  const QByteArray& Cookie() const { return FCookie; }
  QString WebSocketUrl() const { return QString(FBase).replace(QStringLiteral("http:"), QStringLiteral("ws:")) + QStringLiteral("/ws"); }

 private:
  QNetworkAccessManager FNetwork;
  QString FBase;
  QByteArray FCookie;
};

// The phone's "Projetar" (POST /api/projetar) until the output has painted
// the verse; the reply is read untimed.
void BM_RemoteTapToOutput(benchmark::State& state) {
  TPhone phone;
  if (phone.Cookie().isEmpty()) return state.SkipWithError("no session");
  TPaintCounter output(Console().Saida->View);
  TCpuMeter cpu(state);
  int iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Console().SetPreview(Slide(iteration++));
    Settle();
    const int before = output.Count();
    state.ResumeTiming();
    QNetworkReply* reply = nullptr;
    {
      const auto span = cpu.Span();
      reply = phone.Post("/api/projetar");
      if (!ProcessUntil([&] { return output.Count() > before; })) state.SkipWithError("the output was not painted");
    }
    state.PauseTiming();
    ProcessUntil([reply] { return reply->isFinished(); });
    reply->deleteLater();
    state.ResumeTiming();
  }
  Console().Remote->TurnOff();
}
BENCHMARK(BM_RemoteTapToOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// 20 pages with the live state's WebSocket open; a change in the console
// (blanking by turns) until every page has received it.
void BM_PushToPages(benchmark::State& state) {
  TPhone phone;
  if (phone.Cookie().isEmpty()) return state.SkipWithError("no session");
  std::vector<std::unique_ptr<QWebSocket>> pages;
  int received = 0;
  for (int i = 0; i < kPages; ++i) {
    auto page = std::make_unique<QWebSocket>();
    QObject::connect(page.get(), &QWebSocket::textMessageReceived, [&received] { ++received; });
    QNetworkRequest request{QUrl(phone.WebSocketUrl())};
    request.setRawHeader("Cookie", phone.Cookie());
    page->open(request);
    pages.push_back(std::move(page));
  }
  if (!ProcessUntil([&] { return received == kPages; })) return state.SkipWithError("the pages did not connect");
  TCpuMeter cpu(state);
  for (auto _ : state) {
    const int before = received;
    const auto span = cpu.Span();
    Console().FundoClick();
    if (!ProcessUntil([&] { return received == before + kPages; })) state.SkipWithError("a page missed the change");
  }
  state.counters["pages"] = kPages;
  pages.clear();
  Console().Remote->TurnOff();
}
BENCHMARK(BM_PushToPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  TTwoOffscreenScreens screens;
  QApplication app(argc, argv);
  TBibleRoot root;
  LoadProgramFonts();
  QApplication::setFont(DefaultFont());
  StartUp();
  SetConsoleOnDemand(true);
  FrmConsultaPassagemBiblica->resize(1280, 800);
  FrmConsultaPassagemBiblica->show();
  FrmConsultaPassagemBiblica->StartConsole();
  QApplication::processEvents();
  const int status = RunBenchmarks(argc, argv);
  FrmConsultaPassagemBiblica->Console->EndService();
  ShutDown();
  return status;
}
