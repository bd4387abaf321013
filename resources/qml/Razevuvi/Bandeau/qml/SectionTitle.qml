import QtQuick

// A section title of the banner configuration page.
Text {
    color: "#B0B0B0"
    font.family: "Public Sans"
    font.pixelSize: 11
    font.bold: true
    font.letterSpacing: 1
}
