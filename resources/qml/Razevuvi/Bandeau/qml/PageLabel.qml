import QtQuick

// Text of the banner configuration page.
Text {
    color: "#FFFFFF"
    font.family: "Public Sans"
    font.pixelSize: 13
}
