import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerBrivane 1.0
import "components"

// The day's alarm pictures of the selected camera: a click seeks to the
// alarm, the arrow opens the full picture.
Rectangle {
    id: tab
    objectName: "alarmsPanel"
    property var videoWidget: null
    property alias list: list
    property alias model: alarmModel
    color: "#1a1a1a"
    radius: 10

    function fileUrl(path) {
        if (!path)
            return ""
        var parts = ("" + path).split("/")
        for (var i = 0; i < parts.length; ++i)
            parts[i] = encodeURIComponent(parts[i])
        var joined = parts.join("/")
        return "file://" + (joined.charAt(0) === "/" ? "" : "/") + joined
    }
    function dateOf(t) {
        var s = "" + t
        return s.length === 14 ? s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) : "Invalid"
    }
    function timeOf(t) {
        var s = "" + t
        return s.length === 14 ? s.substr(8, 2) + ":" + s.substr(10, 2) + ":" + s.substr(12, 2) : ""
    }
    function loadAlarms() {
        if (!videoWidget || typeof videoWidget.day_alarm_list_string !== "function") {
            console.warn("[AlarmsPanel] videoWidget non valide")
            return
        }
        var entries = videoWidget.day_alarm_list_string()
        alarmModel.clear()
        if (!entries)
            return
        for (var i = 0; i < entries.length; ++i) {
            var e = entries[i]
            if (!e.datetime || !e.thumbnail)
                continue
            alarmModel.append({
                "timestamp": "" + e.datetime,
                "type": e.type !== undefined ? "" + e.type : "",
                "severity": e.severity !== undefined ? "" + e.severity : "",
                "imagePath": e.image ? "" + e.image : "",
                "thumbnailPath": "" + e.thumbnail,
                "cameraId": e.cameraId !== undefined ? "" + e.cameraId : ""
            })
        }
    }

    onVideoWidgetChanged: if (videoWidget) loadAlarms()
    Connections {
        target: tab.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() { tab.loadAlarms() }
    }
    Connections {
        target: AppState
        function onCurrentAlarmsChanged() { tab.loadAlarms() }
    }

    ListModel { id: alarmModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 15
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: "#444444" }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "alarmList"
                anchors.fill: parent
                anchors.rightMargin: 8
                clip: true
                spacing: 12
                model: alarmModel
                boundsBehavior: Flickable.StopAtBounds
                delegate: Rectangle {
                    id: entry
                    objectName: "alarmEntry"
                    width: list.width
                    height: Math.round(width * 9 / 16)
                    radius: 12
                    clip: true
                    color: "#000000"
                    Image {
                        anchors.fill: parent
                        source: tab.fileUrl(model.thumbnailPath)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        cache: true
                        sourceSize: Qt.size(entry.width, entry.height)
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: tab.videoWidget.set_zestream_reader_read_timestamp(model.timestamp)
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 32
                        color: Qt.rgba(0x33 / 255, 0x33 / 255, 0x33 / 255, 0.8)
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 8
                            Text { text: tab.dateOf(model.timestamp); color: "white"; font.pixelSize: 14 }
                            Text { text: tab.timeOf(model.timestamp); color: "white"; font.pixelSize: 14 }
                            Item { Layout.fillWidth: true }
                            Rectangle {
                                objectName: "downloadButton"
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 24
                                radius: 12
                                color: "transparent"
                                border.width: 1
                                border.color: Qt.rgba(1, 1, 1, 0.4)
                                Text {
                                    anchors.centerIn: parent
                                    text: "\u2193"
                                    color: "white"
                                    font.pixelSize: 16
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: tab.videoWidget.open_alarm_popup(model.imagePath)
                                }
                            }
                        }
                    }
                }
            }
            ListScrollBar {
                objectName: "alarmScrollBar"
                list: list
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
            }
        }
    }
}
