/*
 * Checks how a language setting is reduced to Chinese or English, how a switch replaces the shared
 * texts, and that the shell's language and the screens' texts agree. The language is state of the
 * whole process, so the tests that change it put Chinese back at their end. The last two tests
 * leave that state alone: they ask for texts directly.
 */
#include "app/ui/app_locale.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/shell/ui_language.h"
#include "app/ui/ui_texts.h"

namespace nerovik::ui {
namespace {

// Only the trimmed part before the first separator counts: "-en" has an empty one and so falls
// back to Chinese, and "english" is compared whole, not by its first letters.
TEST(AppLocaleTest, ResolvesTheLanguagePart) {
  const struct {
    const char* setting;
    const char* locale;
  } cases[] = {
      {"en", "en"}, {"EN", "en"},    {"en_US", "en"},   {"en-GB", "en"}, {"  en  ", "en"},
      {"zh", "zh"}, {"zh_CN", "zh"}, {"zh-Hans", "zh"}, {"", "zh"},      {"fr", "zh"},
      {"ja", "zh"}, {"-en", "zh"},   {"english", "zh"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolveAppLocale(QString::fromUtf8(c.setting)), c.locale) << c.setting;
  EXPECT_EQ(resolveAppLocale(QString()), "zh");  // absent
  // Asked of canonicalLanguageCode directly, since resolveAppLocale would turn both "he" and "ro"
  // into "zh" and hide the replacement.
  EXPECT_EQ(canonicalLanguageCode("iw_IL"), "he");
  EXPECT_EQ(canonicalLanguageCode("mo"), "ro");
}

TEST(AppLocaleTest, SwitchingReplacesTextsOnlyOnAChange) {
  setCurrentLocale("zh");
  // Holding this pointer keeps the object alive, so the address compared below cannot have been
  // reused by a new one.
  auto chinese = currentTexts();
  EXPECT_EQ(chinese->tabHome(), "首页");
  EXPECT_TRUE(isChineseUi());

  setCurrentLocale("zh");
  EXPECT_EQ(currentTexts().get(), chinese.get());  // the same object

  setCurrentLocale("en");
  EXPECT_EQ(currentTexts()->localeName(), "en");
  EXPECT_EQ(currentTexts()->tabHome(), "Home");
  EXPECT_FALSE(isChineseUi());
  EXPECT_TRUE(shell::isEnglishUi());  // code outside the screens follows

  setCurrentLocale("zh");
  EXPECT_TRUE(isChineseUi());
  EXPECT_FALSE(shell::isEnglishUi());
}

// The screens and the texts made in C++ (toasts, errors) have one language: whatever changed it
// last, the other side reads the same, and a switch on the screens reaches both.
TEST(AppLocaleTest, ScreensAndShellShareOneLanguage) {
  const struct {
    const char* screens;  // the screens' language before
    const char* shell;    // then the shell's language set on its own
    const char* setting;  // then the user's switch
    bool english;
  } cases[] = {
      {"zh", "en", "zh", false},   {"en", "zh", "en", true},  {"zh", "en", "", false},
      {"zh", "zh", "en_US", true}, {"en", "en", "fr", false}, {"en", "zh", "en-GB", true},
  };
  UiTexts texts;
  for (const auto& c : cases) {
    texts.setLanguage(c.screens);
    // This bypasses setCurrentLocale, so the texts kept there can be for the other language;
    // currentTexts notices by comparing locales.
    shell::setUiLanguage(c.shell);
    EXPECT_EQ(texts.locale().toStdString(), c.shell) << c.screens << " " << c.shell;
    // One side is a std::string so that the contents are compared, not two pointers.
    EXPECT_EQ(texts.tabHome().toStdString(), c.shell == std::string("en") ? "Home" : "首页")
        << c.shell;

    texts.setLanguage(c.setting);
    EXPECT_EQ(texts.locale().toStdString(), c.english ? "en" : "zh") << c.setting;
    EXPECT_EQ(shell::isEnglishUi(), c.english) << c.setting;
    EXPECT_EQ(shell::pickText("已切换到 ", "Switched to ").toStdString(),
              c.english ? "Switched to " : "已切换到 ")
        << c.setting;
  }
  texts.setLanguage("zh");
}

TEST(AppLocaleTest, UnsupportedLocaleIsAProgrammingError) {
  try {
    // Called without resolveAppLocale, which would have turned "fr" into "zh" and never reached
    // the throw.
    textsForLocale("fr");
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    // rfind from position 0 can match only at the very start, so the rest of the message may
    // change freely.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "AppLocalizations.delegate failed to load unsupported locale \"fr\". ", 0),
              0u)
        << e.what();
  }
}

// The rows cover fixed texts, prefixes with their trailing spaces, and texts with one or two
// values. The two values in a row differ, so swapped arguments would show.
TEST(AppTextsTest, BothLanguagesByteForByte) {
  ChineseTexts zh;
  EnglishTexts en;
  const struct {
    QString chinese, english, expectedChinese, expectedEnglish;
  } cases[] = {
      {zh.tabMe(), en.tabMe(), "我的", "Me"},
      {zh.newVersionPrefix(), en.newVersionPrefix(), "新版本 ", "New "},
      {zh.planName("Pro"), en.planName("Pro"), "Pro套餐", "Pro plan"},
      {zh.connectedPrefix(), en.connectedPrefix(), "已连接 · ", "Connected · "},
      {zh.staleDataPrefix(), en.staleDataPrefix(), "当前显示的是上次的内容。",
       "Showing saved data. "},
      {zh.refreshFailedText("x"), en.refreshFailedText("x"), "刷新失败：x", "Refresh failed: x"},
      {zh.devicesCountNoLimit(2), en.devicesCountNoLimit(2), "在线 2 · 不限设备数",
       "2 online · no device limit"},
      {zh.devicesCountWithLimit(5, 3), en.devicesCountWithLimit(5, 3), "在线 5 / 上限 3",
       "5 online / limit 3"},
      {zh.perfUploadFailed("HTTP 500", "0a1b2c3d"), en.perfUploadFailed("HTTP 500", "0a1b2c3d"),
       "性能数据上传失败（HTTP 500），已保存到本地，编号 0a1b2c3d",
       "Performance data upload failed (HTTP 500); saved locally, ID 0a1b2c3d"},
      {zh.deviceActive("2025-01-02 03:04"), en.deviceActive("2025-01-02 03:04"),
       "2025-01-02 03:04 活跃", "Active 2025-01-02 03:04"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.chinese, c.expectedChinese);
    EXPECT_EQ(c.english, c.expectedEnglish);
  }
}

}  // namespace
}  // namespace nerovik::ui
