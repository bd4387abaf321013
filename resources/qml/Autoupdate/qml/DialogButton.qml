import QtQuick

// A button of the update page: filled with the accent when primary,
// outlined otherwise.
Rectangle {
    id: button

    property string text: ""
    property string iconSource: ""
    property bool primary: false
    signal clicked()

    implicitHeight: 36
    implicitWidth: content.implicitWidth + 32
    radius: 6
    color: primary ? (mouse.pressed ? "#1565C0" : mouse.containsMouse ? "#1976D2" : "#2196F3")
                   : (mouse.containsMouse ? "#2C2C2C" : "transparent")
    border.width: primary ? 0 : 1
    border.color: "#3A3A3A"

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 7

        Image {
            visible: button.iconSource !== ""
            source: button.iconSource
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.text
            color: "#FFFFFF"
            font.family: "Public Sans"
            font.pixelSize: 13
            font.bold: button.primary
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
