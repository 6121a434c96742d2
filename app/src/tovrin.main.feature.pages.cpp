// The feature pages this build has: one constructor per landed page. A new
// page adds its FeaturePageMaker here (one line in landedFeaturePages).
#include "tovrin.main.feature.tabs.h"

#include "tovrin.device.emf390.h"
#include "tovrin.device.emf390.hud.h"
#include "tovrin.main.window.h"
#include "tovrin.paranormal.geophone.h"

#include <QPointer>

namespace QELTQuorvel {

namespace {

// The heads-up display on the connected meter. The meter's readings reach
// it on the GUI thread; a reading queued while the window goes finds the
// display gone and is dropped.
FeaturePageParts makeEmf390HudPage(const FeaturePageContext& context) {
    EMF390Device* device = context.emf390;
    if (!device) return {};
    auto* hud = new EMF390HUDWidget(device);
    FeaturePageParts parts;
    parts.page = hud;
    // The first run starts the meter's polling at "devicePollMs".
    parts.applier = [hud, device](FeatureSettings& settings) { applyHUDSettings(hud, device, settings); };
    parts.afterAdded = [window = context.window, device, display = QPointer<EMF390HUDWidget>(hud)] {
        device->setReadingCallback([window, display](const EMF390Reading& reading) {
            QMetaObject::invokeMethod(
                window, [display, reading] {
                    if (display) display->updateReading(reading);
                },
                Qt::QueuedConnection);
        });
    };
    return parts;
}

// The microphone as a vibration sensor; it opens its input at its first Start.
FeaturePageParts makeGeophonePage(const FeaturePageContext&) {
    auto* geophone = new GeophoneWidget;
    FeaturePageParts parts;
    parts.page = geophone;
    parts.applier = [geophone](FeatureSettings& settings) { applyGeophoneSettings(geophone, settings); };
    return parts;
}

}  // namespace

FeaturePageFactory landedFeaturePages() {
    FeaturePageFactory factory;
    factory.makers = {
        {QStringLiteral("EMF390HUD"), makeEmf390HudPage},
        {QStringLiteral("Geophone"), makeGeophonePage},
    };
    return factory;
}

}  // namespace QELTQuorvel
