import QtQuick

// A line that fades in over its first 30 % and out over its last 30 %.
Item {
    id: root
    property bool vertical: false
    property real borderWidth: 1
    property color borderColor: "white"

    implicitWidth: vertical ? borderWidth : 100
    implicitHeight: vertical ? 100 : borderWidth

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: root.vertical ? Gradient.Vertical : Gradient.Horizontal
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.3; color: root.borderColor }
            GradientStop { position: 0.7; color: root.borderColor }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }
}
