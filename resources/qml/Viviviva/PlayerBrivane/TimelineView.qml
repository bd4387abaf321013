import QtQuick
import QtQuick.Layouts
import PlayerBrivane 1.0

// The strip under the video: timeline, time code, controls, export window.
Rectangle {
    id: page
    objectName: "timelineView"
    color: "#1E1E1E"
    property alias timeline: timeline
    property alias controls: controls
    property alias timeCode: timeCode
    property alias exportPopup: exportPopup

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 5
        anchors.bottomMargin: 40
        spacing: 0

        Timeline {
            id: timeline
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            TimeCode {
                id: timeCode
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
            }
            Controls {
                id: controls
                // Centred, unless that would put it over the time code.
                x: Math.max(timeCode.width + 10, (parent.width - width) / 2)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    ExportPopup {
        id: exportPopup
        controller: typeof exportController !== "undefined" ? exportController : null
    }

    Connections {
        target: typeof videoController !== "undefined" ? videoController : null
        ignoreUnknownSignals: true
        function onOpenExportRequested() {
            exportPopup.showCentered(typeof videoController.available_area === "function"
                                     ? videoController.available_area() : undefined)
        }
    }
}
