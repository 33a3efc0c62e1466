// The console's remote switch and the command line's remote option.
#include "app/RemotePanel.h"

#include <QGridLayout>
#include <QNetworkInterface>
#include <iostream>

#include "app/Console.h"
#include "app/RemoteServer.h"
#include "app/RemoteService.h"

namespace vl {
namespace {

// Shown texts: in kOn, %1 is the page address, used twice (the stage page is it plus "palco"), and
// %2 is the PIN.
constexpr char kSwitch[] = "Controle remoto (celular)";
constexpr char kEveryInterface[] = "Todas as interfaces";
constexpr char kOff[] = "Desligado.";
constexpr char kOn[] = "Abra no celular: %1\nPIN: %2  ·  Palco: %1palco";
constexpr char kCannotListen[] = "Não foi possível usar a porta %1: %2";
constexpr char kPrintedPin[] = "remoto: %1 PIN %2";

// Holds the command line's choice in a function-local static until the console reads it through
// RemoteOnStart.
std::optional<TRemoteAddress>& OnStart() {
  static std::optional<TRemoteAddress> remote;
  return remote;
}

std::optional<quint16> ParsePort(const QString& text) {
  bool ok = false;
  const uint port = text.toUInt(&ok);
  // Example: "8765" gives 8765, while "0", "70000" and "abc" give nothing.
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  return static_cast<quint16>(port);
}

bool& PrintPin() {
  static bool on = false;
  return on;
}

}  // namespace

std::optional<TRemoteAddress> ParseRemoteOption(const QString& argument) {
  const QString option = QString::fromLatin1(kRemoteOption);
  // The bare option keeps the defaults: every interface and kRemoteDefaultPort.
  if (argument == option) return TRemoteAddress{};
  if (!argument.startsWith(option + QLatin1Char('='))) return std::nullopt;
  const QString value = argument.mid(option.size() + 1);
  // The last colon splits address from port, so "--remoto=::1:9000" gives ::1 and 9000; with no
  // colon, colon is -1, the address stays Any and mid(0) takes the whole value as the port
  // ("--remoto=9000").
  const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
  TRemoteAddress remote;
  if (colon >= 0 && !remote.Address.setAddress(value.left(colon))) return std::nullopt;
  const auto port = ParsePort(value.mid(colon + 1));
  if (!port) return std::nullopt;
  remote.Port = *port;
  return remote;
}

void SetRemoteOnStart(const std::optional<TRemoteAddress>& remote) { OnStart() = remote; }

const std::optional<TRemoteAddress>& RemoteOnStart() { return OnStart(); }

void SetPrintRemotePin(bool on) { PrintPin() = on; }

TRemotePanel::TRemotePanel(TConsolePanel* console)
    : QWidget(console),
      FService(std::make_unique<TRemoteService>(console)),
      FServer(std::make_unique<TRemoteServer>(console, FService.get())) {
  Switch = new QCheckBox(QString::fromUtf8(kSwitch), this);
  Address = new QComboBox(this);
  // The first entry carries Any's text form as its data, which TurnOn and PageAddress turn back
  // into a QHostAddress; only IPv4 addresses follow it.
  Address->addItem(QString::fromUtf8(kEveryInterface), QHostAddress(QHostAddress::Any).toString());
  for (const QHostAddress& ip : QNetworkInterface::allAddresses())
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) Address->addItem(ip.toString(), ip.toString());
  Port = new QSpinBox(this);
  // The same range ParsePort accepts, so a port from the command line always fits.
  Port->setRange(1, 65535);
  Port->setValue(kRemoteDefaultPort);
  Info = new QLabel(QString::fromUtf8(kOff), this);
  Info->setWordWrap(true);
  Info->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Switch, 0, 0, 1, 2);
  layout->addWidget(Address, 1, 0);
  layout->addWidget(Port, 1, 1);
  layout->addWidget(Info, 2, 0, 1, 2);
  connect(Switch, &QCheckBox::toggled, this, &TRemotePanel::SwitchToggled);
}

TRemotePanel::~TRemotePanel() = default;

void TRemotePanel::SwitchToggled(bool on) {
  // A toggle that already matches the server's state does nothing.
  if (on == FServer->Listening()) return;
  if (on)
    TurnOn();
  else
    TurnOff();
}

bool TRemotePanel::TurnOn() {
  const QHostAddress address(Address->currentData().toString());
  // Start stops a running server first, so this also restarts one.
  const bool listening = FServer->Start(address, static_cast<quint16>(Port->value()));
  {
    // The blocker keeps setChecked from re-entering SwitchToggled; the switch takes the real
    // outcome, so a failed start unchecks it.
    const QSignalBlocker block(Switch);
    Switch->setChecked(listening);
  }
  // Address and port are locked while listening because the running server would not follow a
  // change to them.
  Address->setEnabled(!listening);
  Port->setEnabled(!listening);
  Info->setText(listening ? QString::fromUtf8(kOn).arg(PageAddress(), FService->Pin())
                          : QString::fromUtf8(kCannotListen).arg(Port->value()).arg(FServer->Error()));
  // Printed only when SetPrintRemotePin(true) was called, with the same address and PIN Info
  // shows.
  if (listening && PrintPin())
    std::cout << QString::fromUtf8(kPrintedPin).arg(PageAddress(), FService->Pin()).toStdString() << std::endl;
  return listening;
}

bool TRemotePanel::TurnOn(const TRemoteAddress& where) {
  const QString address = where.Address.toString();
  // An address from the command line that is not listed is added first, so findData finds it and
  // TurnOn reads it from the combo box.
  if (Address->findData(address) < 0) Address->addItem(address, address);
  Address->setCurrentIndex(Address->findData(address));
  Port->setValue(where.Port);
  return TurnOn();
}

void TRemotePanel::TurnOff() {
  FServer->Stop();
  // Blocked for the same reason as in TurnOn: the switch must not call back into SwitchToggled.
  const QSignalBlocker block(Switch);
  Switch->setChecked(false);
  Address->setEnabled(true);
  Port->setEnabled(true);
  Info->setText(QString::fromUtf8(kOff));
}

QString TRemotePanel::PageAddress() const {
  // Every interface resolves to a LAN IPv4 address; the port comes from the server, which is the
  // port it actually bound.
  const QHostAddress host = ReachableAddress(QHostAddress(Address->currentData().toString()));
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(host.toString());
  url.setPort(FServer->Port());
  url.setPath(QStringLiteral("/"));
  return url.toString();
}

}  // namespace vl
