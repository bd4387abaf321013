import QtQuick
import QtQuick.Layouts

Rectangle {
    id: root
    property string iconSource: ""
    property string text: "Texte par défaut"
    property bool showDivider: true
    signal clicked()

    implicitWidth: 220
    implicitHeight: 48
    radius: 10
    color: mouse.pressed ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.25)
         : mouse.containsMouse ? Qt.rgba(128 / 255, 128 / 255, 128 / 255, 0.15) : "#121212"
    border.color: "grey"
    border.width: 1

    RowLayout {
        anchors.fill: parent
        anchors.margins: 15
        spacing: 15
        Item {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            visible: root.iconSource !== ""
            Image {
                anchors.centerIn: parent
                width: 18; height: 18
                sourceSize: Qt.size(18, 18)
                source: root.iconSource
            }
        }
        SeparatorBrivane {
            vertical: true
            visible: root.showDivider
            Layout.preferredHeight: 30
            borderColor: "white"
        }
        Text {
            Layout.fillWidth: true
            text: root.text
            color: "white"
            font.pixelSize: 14
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
