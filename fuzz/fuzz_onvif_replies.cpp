// Feeds arbitrary bytes, as a camera's reply text, to every reader of ONVIF
// replies: the XPath parser's operations one after the other on one parser
// (as the driver's initialisation chain uses it), the SOAP fault reader and
// its classes, and the streaming readers of video sources, focus move
// options and the zoom position.

#include "ptz/DomParser.h"
#include "ptz/OnvifReplyReader.h"
#include "ptz/SoapFault.h"

#include <QString>
#include <cstdint>

// The parser's debug lines go nowhere here.
void log_message(const QString&) {}

namespace {
long sink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    DomParser parser;
    sink += parser.getServices(reply).size();
    sink += parser.getCapabilities(reply).size();
    sink += parser.getSystemDateAndTime(reply).size();
    Onvif_ptz* record = parser.getProfiles(reply);
    sink += record->profileTokens().size() + record->nodeTokens().size();
    sink += parser.videoSourceTokens().size() + parser.encoderTokens().size();
    record = parser.getNodes(reply);
    sink += int(record->continuousPanRange().max + record->relativeZoomRange().min);
    record = parser.getPresets(reply);
    record = parser.getPresets(reply);  // the second reading replaces the first
    for (const Onvif_preset_token* preset : record->presets())
        sink += preset->token().size() + preset->name().size();
    record = parser.getStatus(reply);
    sink += int(record->zoomPosition());

    const SoapFault fault = parseSoapFault(reply);
    sink += faultText(fault).size() + isAuthFault(fault) + isNotSupportedFault(fault) + looksLikeSoapFault(reply);

    const OnvifReplyReader::VideoSources sources = OnvifReplyReader::videoSources(reply);
    sink += sources.tokens.size() + sources.error.size();
    const OnvifReplyReader::FocusMoveOptions options = OnvifReplyReader::focusMoveOptions(reply);
    sink += options.min.has_value() + options.max.has_value();
    sink += OnvifReplyReader::zoomPositionText(reply).size();
    return 0;
}
