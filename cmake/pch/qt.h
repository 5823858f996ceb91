// Headers that nearly every application source includes, precompiled for the Qt libraries and
// their test programs (see cmake/Nerovik.cmake); never included directly. Compiled with QtCore's
// macros only: a macro defined here stays defined in every user, and QtTest decides by QT_GUI_LIB
// and its kind what it pulls in, so each user's own Qt module macros come from its command line.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>
