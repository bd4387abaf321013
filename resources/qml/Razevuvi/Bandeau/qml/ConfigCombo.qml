import QtQuick
import QtQuick.Controls.Basic

// A choice list of the banner configuration page.
ComboBox {
    id: combo
    implicitHeight: 28
    font.family: "Public Sans"
    font.pixelSize: 12
    background: Rectangle {
        radius: 5
        color: "#2A2A2A"
        border.width: 1
        border.color: "#3A3A3A"
    }
    contentItem: Text {
        leftPadding: 8
        rightPadding: 24
        text: combo.displayText
        color: "#FFFFFF"
        font: combo.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
