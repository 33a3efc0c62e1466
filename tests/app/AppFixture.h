// Shared by the program's tests: the real Bible database in a temporary
// drive root, and dialogs that answer from a script.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <optional>

#include "app/Dialogs.h"

namespace vl::test {

// The Bible Jet file, unpacked once into the build tree from ../shared/data.
inline QString BibleFile() {
  const QString unpacked = QStringLiteral(VL_TEST_DATA_DIR "/biblia-blivre-jet4.mdb");
  if (QFile::exists(unpacked)) return unpacked;
  const QString source = qEnvironmentVariable("VL_SOURCE_DIR", QStringLiteral(".")) +
                         QStringLiteral("/../shared/data/mdb-samples/biblia-blivre-jet4.mdb.gz");
  if (!QFile::exists(source)) qFatal("Bible file not found: %s", qPrintable(source));
  QProcess gunzip;
  const QString part = unpacked + QStringLiteral(".part%1").arg(QCoreApplication::applicationPid());
  gunzip.setStandardOutputFile(part);
  gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), source});
  if (!gunzip.waitForFinished(60000) || gunzip.exitCode() != 0) qFatal("cannot unpack %s", qPrintable(source));
  QFile::rename(part, unpacked);  // atomic, so parallel tests never see half a file
  QFile::remove(part);
  return unpacked;
}

// A temporary drive root; with a database file copied or linked in, or empty.
class TDriveRoot {
 public:
  TDriveRoot() : FPrevious(qgetenv("VERSALUME_ROOT")) {
    QDir(FDir.path()).mkpath(QStringLiteral("Versalume"));
    qputenv("VERSALUME_ROOT", FDir.path().toUtf8());
  }
  ~TDriveRoot() { qputenv("VERSALUME_ROOT", FPrevious); }
  TDriveRoot(const TDriveRoot&) = delete;
  TDriveRoot& operator=(const TDriveRoot&) = delete;
  QString DatabasePath() const { return FDir.path() + QStringLiteral("/Versalume/biblia_nvi.mdb"); }
  QString Path() const { return FDir.path(); }
  void UseBible() const { QFile::link(BibleFile(), DatabasePath()); }

 private:
  QByteArray FPrevious;
  QTemporaryDir FDir;
};

// Dialogs that answer from queues and record what they were shown.
class TScriptedDialogs : public TDialogs {
 public:
  std::deque<std::optional<QColor>> ColorAnswers;
  std::deque<std::optional<TFontChoice>> FontAnswers;
  int ColorDialogs = 0;
  QColor LastColorPreset;
  TFontChoice LastFontPreset;
  bool LastColorExpanded = false;
  std::vector<QColor> ConfirmedCustomColors;  // written into the shared list on confirmation
  QStringList Messages;

  std::optional<QColor> PickColor(QWidget*, QColor initial, bool expanded, std::vector<QColor>& custom) override {
    ++ColorDialogs;
    LastColorPreset = initial;
    LastColorExpanded = expanded;
    if (ColorAnswers.empty()) return std::nullopt;
    auto answer = ColorAnswers.front();
    ColorAnswers.pop_front();
    if (answer) custom = ConfirmedCustomColors;
    return answer;
  }
  std::optional<TFontChoice> PickFont(QWidget*, const TFontChoice& initial) override {
    LastFontPreset = initial;
    if (FontAnswers.empty()) return std::nullopt;
    auto answer = FontAnswers.front();
    FontAnswers.pop_front();
    return answer;
  }
  std::deque<QString> FileAnswers;  // empty: cancelled
  QString PickFile(QWidget*, const QString&, bool) override {
    if (FileAnswers.empty()) return QString();
    const QString answer = FileAnswers.front();
    FileAnswers.pop_front();
    return answer;
  }
  void ShowInformation(QWidget*, const QString& title, const QString& text) override {
    Messages << title + QStringLiteral("|") + text;
  }
  void ShowError(QWidget*, const QString& title, const QString& text) override {
    Messages << title + QStringLiteral("|") + text;
  }
};

// Installs scripted dialogs for one test and puts the previous ones back.
class TDialogScript {
 public:
  TDialogScript() : FOld(SetDialogs(std::make_unique<TScriptedDialogs>())) {}
  ~TDialogScript() { SetDialogs(std::move(FOld)); }
  TScriptedDialogs& operator*() const { return static_cast<TScriptedDialogs&>(Dialogs()); }
  TScriptedDialogs* operator->() const { return &**this; }

 private:
  std::unique_ptr<TDialogs> FOld;
};

}  // namespace vl::test
