#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The ONVIF replies the driver reads without the XPath parser: video sources
// and focus move options with a streaming reader, the zoom position of a PTZ
// status with a pattern. Pure functions, any thread.
class OnvifReplyReader
{
public:
    struct VideoSources {
        QStringList tokens;  // document order, each once
        QString error;       // the XML reader's error text; tokens then empty
    };
    // "token" attributes of the VideoSources / VideoSource elements (any case).
    static VideoSources videoSources(const QString& reply);

    struct FocusMoveOptions {
        std::optional<double> min;
        std::optional<double> max;
        QString error;
    };
    // Min and Max of Relative/Distance in the ONVIF schema namespace.
    static FocusMoveOptions focusMoveOptions(const QString& reply);

    // The x of the first Zoom start tag carrying one, as text; empty when none.
    static QString zoomPositionText(const QString& reply);
};
