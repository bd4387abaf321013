import QtQuick

// A button of the banner configuration page: filled with the accent when
// primary, outlined otherwise; a disabled one is dimmed and does nothing.
Rectangle {
    id: button
    property string text: ""
    property bool primary: false
    property bool enabledButton: true
    signal clicked()

    implicitHeight: 32
    implicitWidth: buttonLabel.implicitWidth + 28
    radius: 6
    opacity: enabledButton ? 1.0 : 0.4
    color: primary ? (buttonMouse.containsMouse && enabledButton ? "#1976D2" : "#2196F3")
                   : (buttonMouse.containsMouse ? "#2C2C2C" : "transparent")
    border.width: primary ? 0 : 1
    border.color: "#3A3A3A"

    Text {
        id: buttonLabel
        anchors.centerIn: parent
        text: button.text
        color: "#FFFFFF"
        font.family: "Public Sans"
        font.pixelSize: 13
        font.bold: button.primary
    }
    MouseArea {
        id: buttonMouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (button.enabledButton) button.clicked()
    }
}
