// Every symbol the desktop app's views draw as text comes from a font of a
// package the app's Debian package depends on: the symbols written in the
// views and their C++ objects, and emoji that names and tags may hold. A
// face asked for by name is one that is installed.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QStandardPaths>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common_code/theme/theme_colors.h"

namespace {

const QString kSource = QStringLiteral(VELMORA_SOURCE_DIR);

QString ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The font packages among the .deb's dependencies.
std::vector<QString> FontPackages() {
  const QString cmake = ReadAll(kSource + "/packaging/CMakeLists.txt");
  const auto at = cmake.indexOf("CPACK_DEBIAN_PACKAGE_DEPENDS");
  std::vector<QString> out;
  if (at < 0) return out;
  const QString depends = cmake.mid(at, cmake.indexOf(')', at) - at);
  auto it = QRegularExpression(R"(\bfonts-[a-z0-9.+-]+)").globalMatch(depends);
  while (it.hasNext()) out.push_back(it.next().captured(0));
  return out;
}

std::vector<QString> FontFiles(const QString& package) {
  QProcess dpkg;
  dpkg.start("dpkg", {"-L", package});
  dpkg.waitForFinished(20000);
  std::vector<QString> out;
  for (const QString& line : QString::fromUtf8(dpkg.readAllStandardOutput()).split('\n')) {
    if (line.endsWith(".ttf") || line.endsWith(".otf") || line.endsWith(".ttc")) out.push_back(line);
  }
  return out;
}

// Code points beyond ASCII in `text`: written as they are, or as \uXXXX and
// \u{X...} escapes inside string literals. Line comments are skipped.
void CollectSymbols(const QString& text, const QString& file, std::map<char32_t, QString>* out) {
  for (QString line : text.split('\n')) {
    const auto comment = line.indexOf(QRegularExpression(R"((^|\s)//)"));
    if (comment >= 0) line.truncate(comment);
    for (char32_t c : line.toUcs4()) {
      if (c > 0x7F) out->emplace(c, file);
    }
    auto it = QRegularExpression(R"(\\u\{([0-9A-Fa-f]{1,6})\}|\\u([0-9A-Fa-f]{4}))").globalMatch(line);
    while (it.hasNext()) {
      const auto m = it.next();
      const QString hex = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
      out->emplace(static_cast<char32_t>(hex.toUInt(nullptr, 16)), file);
    }
  }
}

class AppFontsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "app_fonts_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = new QGuiApplication(argc, argv);
  }
  static inline QGuiApplication* app_ = nullptr;
};

TEST_F(AppFontsTest, EverySymbolOfTheViewsIsInAFontThePackageDependsOn) {
  if (QStandardPaths::findExecutable("dpkg").isEmpty()) GTEST_SKIP() << "not a Debian system";
  std::vector<QRawFont> fonts;
  for (const QString& package : FontPackages()) {
    for (const QString& file : FontFiles(package)) {
      QRawFont font(file, 16);
      if (font.isValid()) fonts.push_back(font);
    }
  }
  ASSERT_FALSE(fonts.empty()) << "no font files of the package's font dependencies are installed";

  std::map<char32_t, QString> symbols;
  QDirIterator views(kSource + "/common_code/src", {"*.qml", "*.h", "*.cc"}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (views.hasNext()) {
    const QString path = views.next();
    if (path.endsWith("_test.cc") || path.endsWith("auth_pages.cc")) continue;  // web pages, shown by the browser
    CollectSymbols(ReadAll(path), path.mid(kSource.size() + 1), &symbols);
  }
  ASSERT_FALSE(symbols.empty());
  // What users type into names and tags: emoji too.
  for (char32_t emoji : {U'\U0001F3AE', U'\U0001F600', U'\U0001F680', U'\u2764'}) symbols.emplace(emoji, "a tag");

  for (const auto& [c, where] : symbols) {
    if (c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F)) continue;  // marks, not glyphs
    bool found = false;
    for (const QRawFont& font : fonts) found = found || font.supportsCharacter(static_cast<uint>(c));
    EXPECT_TRUE(found) << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(c) << " of "
                       << where.toStdString() << " is in no font of the package's dependencies";
  }
}

TEST_F(AppFontsTest, FacesAskedForByNameAreInstalled) {
  EXPECT_TRUE(QFontDatabase::hasFamily(velmora::theme::ThemeColors::headingFamily()))
      << velmora::theme::ThemeColors::headingFamily().toStdString();
  QDirIterator views(kSource + "/common_code/src", {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
  while (views.hasNext()) {
    const QString path = views.next();
    auto it = QRegularExpression(R"re(font\.family:\s*"([^"]+)")re").globalMatch(ReadAll(path));
    while (it.hasNext()) {
      const QString family = it.next().captured(1);
      EXPECT_TRUE(QFontDatabase::hasFamily(family)) << path.toStdString() << " asks for \"" << family.toStdString()
                                                    << "\", which is not installed";
    }
  }
}

}  // namespace
