// Feeds arbitrary pages to the payment page recognisers and the walk's page step: nothing may
// crash, a code found is a piece of the text it was found in, and no input may take long (a
// pattern that backtracks super-linearly would).
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/screens/purchase/cashier_offers.h"
#include "app/screens/purchase/page_analysis.h"
#include "app/screens/purchase/pay_links.h"
#include "app/screens/purchase/pay_recognisers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::purchase;
  const auto started = std::chrono::steady_clock::now();
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QUrl page(QStringLiteral("https://gw.example/cashier/index.php?o=1"));

  for (const std::optional<PayApp> app :
       {std::optional<PayApp>{}, std::optional<PayApp>{PayApp::alipay},
        std::optional<PayApp>{PayApp::wechat}}) {
    if (const auto code = findPayCode(text, app)) {
      const QStringList variants = linkVariants(text);
      if (!variants[0].contains(*code) && !variants[1].contains(*code)) __builtin_trap();
    }
    findAppLink(text, app);
    cashierOffers(page, text, app);
    analysePage(page, text, app, false);
    analysePage(page, text, app, true);
  }
  nextHop(page, text);
  qrPayloads(text);
  gatewayErrorText(text);
  pageTitle(text);
  htmlToText(text);
  parseAttributes(text);
  shortLink(text);
  isUsableLink(text);
  isCopyableLink(text);
  payAppFromText(text);

  // Inputs stay within libFuzzer's default 4,096 bytes; linear work on them takes milliseconds
  // even under the sanitizers.
  if (std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) __builtin_trap();
  return 0;
}
