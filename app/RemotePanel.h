// The phone remote in the operator console: a switch that starts and stops
// it, the address it listens on (every interface or one), its port, and
// once on, the address a phone opens and the PIN it asks for.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QSpinBox>
#include <QWidget>
#include <memory>
#include <optional>

namespace vl {

class TConsolePanel;
class TRemoteService;
class TRemoteServer;

inline constexpr quint16 kRemoteDefaultPort = 8765;
inline constexpr char kRemoteOption[] = "--remoto";

// Where the remote listens when the command line starts it.
struct TRemoteAddress {
  QHostAddress Address{QHostAddress::Any};
  quint16 Port = kRemoteDefaultPort;
};
// "--remoto", "--remoto=PORT" or "--remoto=ADDRESS:PORT"; nothing for
// another argument or a bad port or address.
std::optional<TRemoteAddress> ParseRemoteOption(const QString& argument);
// The remote the console switches on when it first starts.
void SetRemoteOnStart(const std::optional<TRemoteAddress>& remote);
const std::optional<TRemoteAddress>& RemoteOnStart();
// Whether turning the remote on also writes the page's address and the PIN
// to the standard output, as "remoto: ADDRESS PIN NNNNNN" ("--imprimir-pin":
// for a script or test that drives the remote as a phone would; the operator
// reads both on the console).
inline constexpr char kPrintPinOption[] = "--imprimir-pin";
void SetPrintRemotePin(bool on);

// Invariant: Switch is checked exactly while the server listens; Info then
// shows its address and PIN, otherwise why it is off.
class TRemotePanel : public QWidget {
  Q_OBJECT

 public:
  explicit TRemotePanel(TConsolePanel* console);
  ~TRemotePanel() override;

  QCheckBox* Switch;
  QComboBox* Address;  // first entry: every interface
  QSpinBox* Port;
  QLabel* Info;
  TRemoteService& Service() const { return *FService; }
  TRemoteServer& Server() const { return *FServer; }

  // Starts the remote on the address and port chosen; false when the port
  // cannot be had (the reason is in Info).
  bool TurnOn();
  void TurnOff();
  // Chooses an address and port, then turns the remote on.
  bool TurnOn(const TRemoteAddress& where);
  // The page a phone opens: "http://192.168.0.5:8765/".
  QString PageAddress() const;

 private:
  void SwitchToggled(bool on);
  std::unique_ptr<TRemoteService> FService;  // outlives the server
  std::unique_ptr<TRemoteServer> FServer;
};

}  // namespace vl
