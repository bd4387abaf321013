import QtQuick

// An on/off switch of the banner configuration page.
Item {
    id: sw
    property alias text: label.text
    property bool checked: false
    implicitWidth: track.width + 8 + label.implicitWidth
    implicitHeight: 24

    Rectangle {
        id: track
        width: 34
        height: 18
        radius: 9
        anchors.verticalCenter: parent.verticalCenter
        color: sw.checked ? "#2196F3" : "#2A2A2A"
        border.width: 1
        border.color: "#3A3A3A"
        Rectangle {
            width: 14
            height: 14
            radius: 7
            y: 2
            x: sw.checked ? parent.width - width - 2 : 2
            color: "#FFFFFF"
        }
    }
    Text {
        id: label
        x: track.width + 8
        anchors.verticalCenter: parent.verticalCenter
        color: "#FFFFFF"
        font.family: "Public Sans"
        font.pixelSize: 13
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: sw.checked = !sw.checked
    }
}
