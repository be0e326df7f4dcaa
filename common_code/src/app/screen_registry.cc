/*
 * Maps screen names to the view and the factory that make them. Lookup never fails: an unknown
 * name gets a spec whose factory builds a placeholder, so callers need no special case.
 */
#include "common_code/src/app/screen_registry.h"

#include <map>

namespace velmora::app {
namespace {

// A function-local static, so it exists whenever the first registration comes, even during static
// initialisation.
std::map<std::string, ScreenSpec>& Registry() {
  static std::map<std::string, ScreenSpec> registry;
  return registry;
}

}  // namespace

// Registering a name again replaces its earlier spec.
void RegisterScreen(const std::string& name, ScreenSpec spec) { Registry()[name] = std::move(spec); }

ScreenSpec FindScreen(const std::string& name) {
  auto it = Registry().find(name);
  if (it != Registry().end()) return it->second;
  // The name is captured by value because the factory may run after the argument is gone.
  return {AppView("PlaceholderPage.qml"), [name](ScreenContext&, const RouteParams& params) -> QObject* {
            return new PlaceholderScreen(QString::fromStdString(name), params);
          }};
}

QUrl AppView(const char* file) { return QUrl(QStringLiteral("qrc:/qt/qml/App/") + QString::fromUtf8(file)); }

QVariantMap EmbedScreen(ScreenContext& context, const std::string& name, const RouteParams& params,
                        QObject* parent) {
  ScreenSpec spec = FindScreen(name);
  QObject* screen = spec.create(context, params);
  // A factory may return null; the map then carries a null screen beside the view.
  if (screen) screen->setParent(parent);
  return {{QStringLiteral("view"), spec.view}, {QStringLiteral("screen"), QVariant::fromValue(screen)}};
}

PlaceholderScreen::PlaceholderScreen(QString name, const RouteParams& params) : name_(std::move(name)) {
  for (const auto& [key, value] : params) {
    name_ += QStringLiteral(" ") + QString::fromStdString(key) + QStringLiteral("=") +
             QString::fromStdString(value);
  }
}

}  // namespace velmora::app
