/*
 * Cuts the text of a Lottie globe animation into three smaller documents and draws them with
 * rlottie. splitEarthAnimation walks from the strip layer to its parent and grandparent, copies
 * out the globe's geometry, and neutralises the strip's own transform so that the recorded values
 * can be applied while painting. renderEarthStrip draws from the resulting struct, while
 * EarthLayers parses the back or front document once and sets the dark strokes before its first
 * frame. Failures come back as an empty optional or a null image.
 */
#include "app/lines/earth_animation.h"

#include <rlottie.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

namespace nerovik::lines {
namespace {

using Json = nlohmann::ordered_json;  // the documents keep the key order they are built in

// The result points into `layers`, so it is usable only while that document lives.
const Json* layerWithIndex(const Json& layers, const Json& index) {
  for (const Json& layer : layers)
    if (layer.contains("ind") && layer.at("ind") == index) return &layer;
  return nullptr;
}

// A document of `layers` with the asset's header, in the usual key order.
Json documentOf(const Json& asset, Json layers) {
  Json document;
  document["v"] = asset.at("v");
  document["fr"] = asset.at("fr");
  document["ip"] = asset.at("ip");
  document["op"] = asset.at("op");
  document["w"] = asset.at("w");
  document["h"] = asset.at("h");
  document["ddd"] = 0;
  document["assets"] = asset.contains("assets") ? asset.at("assets") : Json::array();
  document["layers"] = std::move(layers);
  return document;
}

Json fixed(Json value) {
  return Json{{"a", 0}, {"k", std::move(value)}};
}

// The last argument turns off rlottie's model cache, so each call parses the document itself.
std::unique_ptr<rlottie::Animation> load(const std::string& document) {
  return rlottie::Animation::loadFromData(document, std::string(), std::string(), false);
}

rlottie::Color colourOf(unsigned rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f};
}

// rlottie writes premultiplied ARGB straight into the QImage's memory, so the format and
// bytesPerLine must match the surface. The final false gives up the aspect ratio: the drawing is
// stretched to fill `size` even where rounding up has changed its proportions.
QImage render(rlottie::Animation& animation, QSize size, int frame) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(image.bits()), size.width(),
                           size.height(), image.bytesPerLine());
  animation.renderSync(frame, surface, false);
  return image;
}

}  // namespace

std::optional<EarthAnimationParts> splitEarthAnimation(const std::string& text) {
  // Parse errors, absent members and wrong types all derive from Json::exception, which lets the
  // code below use at() and get() without checks of its own.
  try {
    const Json asset = Json::parse(text);
    const Json& layers = asset.at("layers");
    std::size_t e = layers.size();
    for (std::size_t i = 0; i < layers.size(); ++i)
      if (layers[i].value("nm", "") == "Objects Outlines") {
        e = i;
        break;
      }
    if (e == layers.size() || e == 0) return std::nullopt;  // no strip, or no mask before it
    const Json& outlines = layers[e];
    const Json* parent = layerWithIndex(layers, outlines.at("parent"));
    if (parent == nullptr) return std::nullopt;
    const Json* grandparent = layerWithIndex(layers, parent->at("parent"));
    if (grandparent == nullptr) return std::nullopt;

    EarthAnimationParts parts;
    const double ip = asset.at("ip").get<double>();
    const double op = asset.at("op").get<double>();
    parts.size = QSizeF(asset.at("w").get<double>(), asset.at("h").get<double>());
    parts.duration = (op - ip) / asset.at("fr").get<double>();

    const Json& globe = grandparent->at("ks");
    parts.centre = QPointF(globe.at("p").at("k").at(0).get<double>(),
                           globe.at("p").at("k").at(1).get<double>());
    const double scale = globe.at("s").at("k").at(0).get<double>();
    parts.globeScale = scale / 100;

    // A Lottie matte sits directly before the layer it cuts, hence e - 1.
    const Json& mask = layers[e - 1];
    const Json* ellipse = nullptr;
    for (const Json& item : mask.at("shapes").at(0).at("it"))
      if (item.value("ty", "") == "el") {
        ellipse = &item;
        break;
      }
    if (ellipse == nullptr) return std::nullopt;
    // The ellipse holds a full width and the scale a percentage: 300 at 100 percent gives 300 / 2
    // * 100 / 100 = 150.
    parts.radius = ellipse->at("s").at("k").at(0).get<double>() / 2 * scale / 100;

    const Json& rotation = parent->at("ks").at("r").at("k");
    // Key times become progress through the loop: with ip 0 and op 240, a key at frame 120 lands
    // at 0.5. A still rotation becomes one key at 0.
    if (rotation.is_array()) {
      for (const Json& key : rotation)
        parts.spin.emplace_back((key.at("t").get<double>() - ip) / (op - ip),
                                key.at("s").at(0).get<double>());
    } else {
      parts.spin.emplace_back(0, rotation.get<double>());
    }

    const Json& strip = outlines.at("ks");
    const Json& position = strip.at("p").at("k");
    // Only the first and last keys are kept, and stripXAt interpolates linearly between them. A
    // strip without position keys throws here.
    parts.stripStartX = position.at(0).at("s").at(0).get<double>();
    parts.stripEndX = position.at(position.size() - 1).at("s").at(0).get<double>();
    parts.stripAnchor = QPointF(strip.at("a").at("k").at(0).get<double>(),
                                strip.at("a").at("k").at(1).get<double>());
    parts.stripScale = strip.at("s").at("k").at(0).get<double>() / 100;

    // The strip on its own, flat and unmoved.
    Json alone = outlines;
    // The parent and the matte are not in the strip's document, so the references to them go.
    alone.erase("parent");
    alone.erase("tt");
    // EarthPlayer::paint applies the spin, slide, scale and anchor itself; left in here, they
    // would count twice.
    Json& ks = alone["ks"];
    ks["o"] = fixed(100);
    ks["r"] = fixed(0);
    ks["p"] = fixed(Json::array({0, 0, 0}));
    ks["a"] = fixed(Json::array({0, 0, 0}));
    ks["s"] = fixed(Json::array({100, 100, 100}));
    Json outlinesDocument = documentOf(asset, Json::array({alone}));
    outlinesDocument["w"] = kEarthStripWidth;
    outlinesDocument["h"] = kEarthStripHeight;
    outlinesDocument["assets"] = Json::array();

    // Behind: after the strip, without its rotating parent. In front: before the mask.
    Json back = Json::array();
    // With the strip at 2 and its parent at 3, this skips 3 and keeps the rest, the grandparent
    // included.
    for (std::size_t i = e + 1; i < layers.size(); ++i)
      if (!(layers[i].contains("ind") && layers[i].at("ind") == parent->at("ind")))
        back.push_back(layers[i]);
    Json front = Json::array();
    for (std::size_t i = 0; i + 1 < e; ++i)
      front.push_back(layers[i]);

    parts.outlines = outlinesDocument.dump();
    parts.back = documentOf(asset, std::move(back)).dump();
    parts.front = documentOf(asset, std::move(front)).dump();
    return parts;
  } catch (const Json::exception&) {
    return std::nullopt;  // a missing member or a value of another type
  }
}

QImage renderEarthStrip(const EarthAnimationParts& parts, double scale, bool dark) {
  const QSize size(static_cast<int>(std::ceil(kEarthStripWidth * scale)),
                   static_cast<int>(std::ceil(kEarthStripHeight * scale)));
  auto animation = load(parts.outlines);
  if (!animation) return {};
  if (dark) {
    // The overrides must be in place before the frame is drawn. In a key path, ** matches any
    // depth.
    animation->setValue<rlottie::Property::FillColor>("Objects Outlines.**.cities.**",
                                                      colourOf(0xF2F0EA));
    animation->setValue<rlottie::Property::FillColor>("Objects Outlines.**.Group 1.**",
                                                      colourOf(0xD6D2C8));
  }
  return render(*animation, size, 0);
}

QImage renderEarthLayers(const std::string& document, QSize size, bool dark, int frame) {
  return EarthLayers(document, dark).render(size, frame);
}

// Both overrides are set on whichever document comes in; a path naming an absent layer changes
// nothing. They stay with the animation, so later frames use them too.
EarthLayers::EarthLayers(const std::string& document, bool dark) : animation_(load(document)) {
  if (animation_ && dark) {
    animation_->setValue<rlottie::Property::StrokeColor>("moving line 3.**", colourOf(0xE8E5DD));
    animation_->setValue<rlottie::Property::StrokeColor>("moving line.**", colourOf(0x8F8C84));
  }
}

// Defined here because the header only forward-declares rlottie::Animation, and unique_ptr needs
// the full type to delete it.
EarthLayers::~EarthLayers() = default;

int EarthLayers::frameCount() const {
  return animation_ ? static_cast<int>(animation_->totalFrame()) : 0;
}

double EarthLayers::framesPerSecond() const {
  return animation_ ? animation_->frameRate() : 0;
}

QImage EarthLayers::render(QSize size, int frame) const {
  if (!animation_ || size.isEmpty()) return {};
  // The qualified name is needed: a plain render would find this member, not the free function.
  return nerovik::lines::render(*animation_, size, frame);
}

}  // namespace nerovik::lines
