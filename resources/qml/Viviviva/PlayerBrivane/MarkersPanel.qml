import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerBrivane 1.0
import "components"

// The day's tags of the selected camera; a click seeks to the tag.
Rectangle {
    id: tab
    objectName: "markersPanel"
    property var videoWidget: null
    property alias list: list
    property alias model: markerModel
    color: "#1A1A1A"
    radius: 10

    function dateOf(t) {
        var s = "" + t
        return s.length === 14 ? s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) : "Invalid"
    }
    function timeOf(t) {
        var s = "" + t
        return s.length === 14 ? s.substr(8, 2) + ":" + s.substr(10, 2) + ":" + s.substr(12, 2) : ""
    }
    function loadMarkers() {
        if (!videoWidget || typeof videoWidget.day_tags_list_string !== "function") {
            console.warn("[MarkersPanel] videoWidget non valide")
            return
        }
        var entries = videoWidget.day_tags_list_string()
        markerModel.clear()
        if (!entries)
            return
        for (var i = 0; i < entries.length; ++i) {
            var e = entries[i]
            if (!e.tag_datetime)
                continue
            markerModel.append({
                "timestamp": "" + e.tag_datetime,
                "label": e.tag_name ? "" + e.tag_name : "Marqueur",
                "description": e.tag_description ? "" + e.tag_description : "Marqueur standard"
            })
        }
    }

    Component.onCompleted: if (videoWidget) loadMarkers()
    onVideoWidgetChanged: if (videoWidget) loadMarkers()
    Connections {
        target: tab.videoWidget
        ignoreUnknownSignals: true
        function onDataChanged() { tab.loadMarkers() }
    }

    ListModel { id: markerModel }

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
                objectName: "markerList"
                anchors.fill: parent
                anchors.rightMargin: 8
                clip: true
                spacing: 0
                model: markerModel
                boundsBehavior: Flickable.StopAtBounds
                delegate: Item {
                    objectName: "markerEntry"
                    width: list.width
                    height: 120
                    MouseArea {
                        anchors.fill: parent
                        onClicked: tab.videoWidget.set_zestream_reader_read_timestamp(model.timestamp)
                    }
                    Column {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Rectangle {
                            width: 175
                            height: 32
                            color: "#4848484D"
                            border.width: 1
                            border.color: "#D9D9D9"
                            radius: 10
                            Row {
                                anchors.centerIn: parent
                                spacing: 24
                                Text { text: tab.dateOf(model.timestamp); color: "white"; font.pixelSize: 12; font.bold: true; font.family: "Inter" }
                                Text { text: tab.timeOf(model.timestamp); color: "white"; font.pixelSize: 12; font.bold: true; font.family: "Inter" }
                            }
                        }
                        Row {
                            height: 40
                            spacing: 10
                            Item {
                                width: 17
                                height: 40
                                Image {
                                    anchors.centerIn: parent
                                    width: 23; height: 15
                                    sourceSize: Qt.size(23, 15)
                                    fillMode: Image.PreserveAspectFit
                                    source: "qrc:/qml/Viviviva/resources/icons/mark.svg"
                                }
                            }
                            Text {
                                objectName: "markerText"
                                width: list.width - 10 - 17 - 10 - 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: model.label + " - " + model.description
                                color: "white"
                                font.pixelSize: 12
                                font.family: "Inter"
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                    }
                    SeparatorBrivane {
                        visible: index < markerModel.count - 1
                        opacity: 0.5
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                    }
                }
            }
            ListScrollBar {
                objectName: "markerScrollBar"
                list: list
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
            }
        }
    }
}
