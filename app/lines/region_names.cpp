/*
 * Gives the display name of a region code in English or Chinese. The code is upper-cased and
 * looked up in a table built on first use; the empty code and codes without an entry get their
 * answer without a name from the table.
 */
#include "app/lines/region_names.h"

#include <map>

namespace nerovik::lines {
namespace {

// Both texts are UTF-8 literals and must be set, since either may be turned into a QString.
struct RegionName {
  const char* english;
  const char* chinese;
};

// Keys must be upper case, because the lookup upper-cases its input and would miss any other key.
// The order of entries has no effect. The region map takes its label from here, so a city added to
// its table without a name here is labelled with the bare code.
const std::map<std::string, RegionName>& regionNames() {
  // Built once even if several threads arrive together, and only read after that, so lookups need
  // no lock.
  static const std::map<std::string, RegionName> names{
      {"HK", {"Hong Kong", "香港"}},      {"TW", {"Taiwan", "台湾"}},
      {"MO", {"Macao", "澳门"}},          {"JP", {"Japan", "日本"}},
      {"KR", {"Korea", "韩国"}},          {"SG", {"Singapore", "新加坡"}},
      {"US", {"United States", "美国"}},  {"GB", {"United Kingdom", "英国"}},
      {"DE", {"Germany", "德国"}},        {"FR", {"France", "法国"}},
      {"CA", {"Canada", "加拿大"}},       {"AU", {"Australia", "澳大利亚"}},
      {"NL", {"Netherlands", "荷兰"}},    {"TR", {"Türkiye", "土耳其"}},
      {"IN", {"India", "印度"}},          {"RU", {"Russia", "俄罗斯"}},
      {"MY", {"Malaysia", "马来西亚"}},   {"TH", {"Thailand", "泰国"}},
      {"VN", {"Vietnam", "越南"}},        {"PH", {"Philippines", "菲律宾"}},
      {"ID", {"Indonesia", "印尼"}},      {"AE", {"UAE", "阿联酋"}},
      {"AR", {"Argentina", "阿根廷"}},    {"BR", {"Brazil", "巴西"}},
      {"CN", {"China", "中国"}},          {"IT", {"Italy", "意大利"}},
      {"ES", {"Spain", "西班牙"}},        {"CH", {"Switzerland", "瑞士"}},
      {"SE", {"Sweden", "瑞典"}},         {"FI", {"Finland", "芬兰"}},
      {"NO", {"Norway", "挪威"}},         {"DK", {"Denmark", "丹麦"}},
      {"BD", {"Bangladesh", "孟加拉"}},   {"KH", {"Cambodia", "柬埔寨"}},
      {"NZ", {"New Zealand", "新西兰"}},  {"PL", {"Poland", "波兰"}},
      {"UA", {"Ukraine", "乌克兰"}},      {"IE", {"Ireland", "爱尔兰"}},
      {"AT", {"Austria", "奥地利"}},      {"BE", {"Belgium", "比利时"}},
      {"LU", {"Luxembourg", "卢森堡"}},   {"CZ", {"Czechia", "捷克"}},
      {"HU", {"Hungary", "匈牙利"}},      {"PT", {"Portugal", "葡萄牙"}},
      {"GR", {"Greece", "希腊"}},         {"RO", {"Romania", "罗马尼亚"}},
      {"BG", {"Bulgaria", "保加利亚"}},   {"HR", {"Croatia", "克罗地亚"}},
      {"RS", {"Serbia", "塞尔维亚"}},     {"SK", {"Slovakia", "斯洛伐克"}},
      {"SI", {"Slovenia", "斯洛文尼亚"}}, {"LT", {"Lithuania", "立陶宛"}},
      {"LV", {"Latvia", "拉脱维亚"}},     {"EE", {"Estonia", "爱沙尼亚"}},
      {"IS", {"Iceland", "冰岛"}},        {"MX", {"Mexico", "墨西哥"}},
      {"CL", {"Chile", "智利"}},          {"CO", {"Colombia", "哥伦比亚"}},
      {"PE", {"Peru", "秘鲁"}},           {"ZA", {"South Africa", "南非"}},
      {"NG", {"Nigeria", "尼日利亚"}},    {"EG", {"Egypt", "埃及"}},
      {"IL", {"Israel", "以色列"}},       {"SA", {"Saudi Arabia", "沙特"}},
      {"IR", {"Iran", "伊朗"}},           {"KZ", {"Kazakhstan", "哈萨克斯坦"}},
      {"PK", {"Pakistan", "巴基斯坦"}},   {"NP", {"Nepal", "尼泊尔"}},
      {"MN", {"Mongolia", "蒙古"}},
  };
  return names;
}

}  // namespace

QString regionDisplayName(const std::string& code, bool english) {
  if (code.empty()) return english ? QStringLiteral("Other") : QStringLiteral("其他");
  // QString's upper-casing does not depend on the system locale, so "is" becomes "IS" under
  // Turkish settings too.
  const QString upper = QString::fromStdString(code).toUpper();
  const auto found = regionNames().find(upper.toStdString());
  // The same in both languages: "xx" gives "XX".
  if (found == regionNames().end()) return upper;
  // The English names need UTF-8 decoding as well, for example Türkiye.
  return QString::fromUtf8(english ? found->second.english : found->second.chinese);
}

}  // namespace nerovik::lines
