#include "support/OnvifRig.h"

#include <QTest>

OnvifRig::OnvifRig(const FakeOnvifCamera::Camera& c, const FakeCamera::Options& options)
    : camera(c, options)
{
}

Onvif* OnvifRig::make(const Driver& settings)
{
    if (settings.start_camera && !camera.server().is_running() && !camera.start())
        return nullptr;
    status.reset();
    finished.reset();
    listed.reset();
    driver.reset();
    m_status_seen = 0;
    const FakeCamera::Options& o = camera.options();
    driver = std::make_unique<Onvif>(camera.protocol(), camera.host(), camera.port_text(), o.user,
                                     settings.password.isNull() ? o.password : settings.password, settings.speed_ratio,
                                     settings.zoom_ratio, QStringLiteral("1"), settings.probe, settings.debug);
    status = std::make_unique<QSignalSpy>(driver.get(), &NativePTZInterface::status_message);
    finished = std::make_unique<QSignalSpy>(driver.get(), &NativePTZInterface::send_request_finished);
    listed = std::make_unique<QSignalSpy>(driver.get(), &NativePTZInterface::presetsListed);
    return driver.get();
}

QVariantList OnvifRig::wait_status(const QString& command, int timeout_ms)
{
    QVariantList found;
    (void)QTest::qWaitFor(
        [&] {
            for (int i = m_status_seen; i < status->size(); ++i) {
                if (status->at(i).value(1).toString() == command) {
                    found = status->at(i);
                    m_status_seen = i + 1;
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

bool OnvifRig::wait_ready(int timeout_ms)
{
    const QVariantList row = wait_status(QStringLiteral("Init"), timeout_ms);
    return !row.isEmpty() && row.value(0).toInt() == 1;
}

bool OnvifRig::wait_finished(int n, int timeout_ms)
{
    return QTest::qWaitFor([&] { return finished->size() >= n; }, timeout_ms);
}

QStringList OnvifRig::status_texts() const
{
    QStringList texts;
    for (const QList<QVariant>& row : *status)
        texts << QStringLiteral("%1 %2 %3").arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString());
    return texts;
}
