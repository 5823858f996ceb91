#include <QCoreApplication>

#include "runner/window/command_line.h"

namespace nerovik::runner {

// Qt has already decoded argv from the locale; arguments that cannot be decoded arrive with
// replacement characters.
std::vector<std::string> CommandLineArgumentsUtf8() {
  std::vector<std::string> args;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i)
    args.push_back(all[i].toStdString());
  return args;
}

void AttachDebugConsole() {}

}  // namespace nerovik::runner
