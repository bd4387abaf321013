#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// One camera preset as a GetPresets reply gives it.
class Onvif_preset_token : public QObject
{
    Q_OBJECT
public:
    Onvif_preset_token(QString token, QString name, QObject* parent = nullptr);

    QString token() const { return m_token; }
    QString name() const { return m_name; }

private:
    QString m_token;
    QString m_name;
};

// A (min, max) range of a PTZ space.
struct OnvifRange {
    float min = -1;
    float max = 1;
};

// What the ONVIF replies told of the camera's PTZ: profile and node tokens,
// the spaces with their ranges, the presets and the last position. The parser
// fills it; the driver reads it and keeps the three command flags in it.
class Onvif_ptz : public QObject
{
    Q_OBJECT
public:
    explicit Onvif_ptz(QObject* parent = nullptr);

    OnvifRange continuousPanRange() const { return m_continuous_pan; }
    OnvifRange continuousTiltRange() const { return m_continuous_tilt; }
    OnvifRange continuousZoomRange() const { return m_continuous_zoom; }
    OnvifRange relativePanRange() const { return m_relative_pan; }
    OnvifRange relativeTiltRange() const { return m_relative_tilt; }
    OnvifRange relativeZoomRange() const { return m_relative_zoom; }
    OnvifRange absolutePanRange() const { return m_absolute_pan; }
    OnvifRange absoluteTiltRange() const { return m_absolute_tilt; }
    OnvifRange absoluteZoomRange() const { return m_absolute_zoom; }
    void setContinuousPanRange(OnvifRange r) { m_continuous_pan = r; }
    void setContinuousTiltRange(OnvifRange r) { m_continuous_tilt = r; }
    void setContinuousZoomRange(OnvifRange r) { m_continuous_zoom = r; }
    void setRelativePanRange(OnvifRange r) { m_relative_pan = r; }
    void setRelativeTiltRange(OnvifRange r) { m_relative_tilt = r; }
    void setRelativeZoomRange(OnvifRange r) { m_relative_zoom = r; }
    void setAbsolutePanRange(OnvifRange r) { m_absolute_pan = r; }
    void setAbsoluteTiltRange(OnvifRange r) { m_absolute_tilt = r; }
    void setAbsoluteZoomRange(OnvifRange r) { m_absolute_zoom = r; }

    float panPosition() const { return m_pan; }
    float tiltPosition() const { return m_tilt; }
    float zoomPosition() const { return m_zoom; }
    void setPanPosition(float v) { m_pan = v; }
    void setTiltPosition(float v) { m_tilt = v; }
    void setZoomPosition(float v) { m_zoom = v; }

    bool moveIssued() const { return m_move_issued; }
    bool continuousIssued() const { return m_continuous_issued; }
    bool zoomIssued() const { return m_zoom_issued; }
    void setMoveIssued(bool v) { m_move_issued = v; }
    void setContinuousIssued(bool v) { m_continuous_issued = v; }
    void setZoomIssued(bool v) { m_zoom_issued = v; }

    bool hasContinuousSpace() const { return m_has_continuous; }
    bool hasRelativeSpace() const { return m_has_relative; }
    bool hasAbsoluteSpace() const { return m_has_absolute; }
    void setHasContinuousSpace(bool v) { m_has_continuous = v; }
    void setHasRelativeSpace(bool v) { m_has_relative = v; }
    void setHasAbsoluteSpace(bool v) { m_has_absolute = v; }

    QStringList profileTokens() const { return m_profile_tokens; }
    QStringList nodeTokens() const { return m_node_tokens; }
    void addProfileToken(const QString& token);
    void addNodeToken(const QString& token);

    QList<Onvif_preset_token*> presets() const { return m_presets; }
    // The record owns its presets; a new list replaces (and deletes) the old one.
    void setPresets(const QList<QPair<QString, QString>>& token_and_name);

private:
    OnvifRange m_continuous_pan, m_continuous_tilt, m_continuous_zoom;
    OnvifRange m_relative_pan, m_relative_tilt, m_relative_zoom;
    OnvifRange m_absolute_pan, m_absolute_tilt, m_absolute_zoom;
    float m_pan = 0, m_tilt = 0, m_zoom = 0;
    bool m_move_issued = false, m_continuous_issued = false, m_zoom_issued = false;
    bool m_has_continuous = false, m_has_relative = false, m_has_absolute = false;
    QStringList m_profile_tokens;
    QStringList m_node_tokens;
    QList<Onvif_preset_token*> m_presets;
};
