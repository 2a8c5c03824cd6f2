/*
 * Tests how the engine program is found. engineCandidates turns a set of search places into an
 * ordered list of paths, and firstExecutableFile picks the first of them that is an executable
 * regular file. AppViewModel::binaryPath joins the two with the stored setting. The tests build
 * real temporary files with chosen permissions, and they clear settings before making the view
 * model.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../support/TestSettings.hpp"
#include "model/AppViewModel.hpp"
#include "model/engine/EngineLocator.hpp"

namespace quillvane::app {
namespace {

// Writes a shell header so the file is not empty, then applies the given permissions. Failures are
// only non-fatal expectations, so the path is returned even when setup went wrong.
QString makeFile(const QString& path, QFileDevice::Permissions permissions) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n");
  file.close();
  EXPECT_TRUE(file.setPermissions(permissions));
  return path;
}

// Only kExecutable carries owner execute; a kPlain file must be skipped by firstExecutableFile.
constexpr auto kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPlain = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

TEST(EngineLocator, SixCandidatesInOrder) {
  const EngineSearchPlaces places{.configuredPath = QStringLiteral("/opt/custom/engine"),
                                  .programPath = QStringLiteral("/Applications/Q.app/Contents/MacOS/QuillvaneMac"),
                                  .currentDir = QStringLiteral("/work/src"),
                                  .homeDir = QStringLiteral("/Users/ann")};
  // Expected order: the configured path, then quillvane-macos beside the program in place of its
  // own name, then dist/macos above and under the current directory, then the home Application
  // Support folder, then /usr/local/bin. The ".." is kept textually, not resolved.
  EXPECT_EQ(engineCandidates(places),
            QStringList({QStringLiteral("/opt/custom/engine"),
                         QStringLiteral("/Applications/Q.app/Contents/MacOS/quillvane-macos"),
                         QStringLiteral("/work/src/../dist/macos/quillvane-macos"),
                         QStringLiteral("/work/src/dist/macos/quillvane-macos"),
                         QStringLiteral("/Users/ann/Library/Application Support/Quillvane/quillvane-macos"),
                         QStringLiteral("/usr/local/bin/quillvane-macos")}));
}

TEST(EngineLocator, EmptyPlacesAreLeftOut) {
  const EngineSearchPlaces places{.configuredPath = QString(), .programPath = QString(),
                                  .currentDir = QStringLiteral("/c"), .homeDir = QStringLiteral("/h")};
  const QStringList candidates = engineCandidates(places);
  // With the configured and program paths empty, six candidates become four, starting at the
  // current-directory one.
  ASSERT_EQ(candidates.size(), 4);
  EXPECT_EQ(candidates.first(), QStringLiteral("/c/../dist/macos/quillvane-macos"));
}

TEST(EngineLocator, FirstExecutableFileWinsAndOthersAreSkipped) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString plain = makeFile(dir.filePath(QStringLiteral("plain")), kPlain);
  const QString executable = makeFile(dir.filePath(QStringLiteral("engine")), kExecutable);
  const QString later = makeFile(dir.filePath(QStringLiteral("later")), kExecutable);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a-directory")));
  const QString directory = dir.filePath(QStringLiteral("a-directory"));
  const QString missing = dir.filePath(QStringLiteral("missing"));

  struct Case {
    QStringList candidates;
    QString found;
  };
  // A plain file, a directory and a missing path are all passed over. Of two executables the
  // earlier wins, and no executable or no candidates gives an empty string.
  const Case cases[] = {
      {{plain, directory, missing, executable, later}, executable},
      {{later, executable}, later},
      {{plain, directory, missing}, QString()},
      {{}, QString()},
  };
  // The joined candidate list is printed so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(firstExecutableFile(c.candidates), c.found) << c.candidates.join(u',').toStdString();
}

TEST(EngineLocator, BinaryPathHonoursTheSettingAndSkipsANonExecutableOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  test::clearSettings();
  AppViewModel vm;

  const QString engine = makeFile(dir.filePath(QStringLiteral("quillvane-macos")), kExecutable);
  test::storeSetting(QStringLiteral("quillvaneBinaryPath"), engine);
  // The view model was made before the setting was stored, so binaryPath reads the setting on each
  // call.
  EXPECT_EQ(vm.binaryPath(), engine);

  // A non-executable setting is skipped; the search goes on to the other
  // places, which this test process does not provide.
  const QString notExecutable = makeFile(dir.filePath(QStringLiteral("not-executable")), kPlain);
  test::storeSetting(QStringLiteral("quillvaneBinaryPath"), notExecutable);
  const QString found = vm.binaryPath();
  EXPECT_NE(found, notExecutable);
  // Whatever the ordinary search over this process's places finds, even nothing, must be the
  // answer.
  EXPECT_EQ(found, firstExecutableFile(engineCandidates(currentEngineSearchPlaces())));
}

TEST(EngineLocator, ProgramDirectoryComesFromTheFirstArgument) {
  const EngineSearchPlaces places = currentEngineSearchPlaces();
  // The program path is taken as the first argument exactly as given, so a QCoreApplication must
  // exist.
  EXPECT_EQ(places.programPath, QCoreApplication::arguments().first());
  EXPECT_EQ(places.currentDir, QDir::currentPath());
  EXPECT_EQ(places.homeDir, QDir::homePath());
}

}  // namespace
}  // namespace quillvane::app
