pragma Singleton
import QtQuick

// What both pages share: the folder chosen last and the day's lists of the
// selected camera.
QtObject {
    property string currentFolder: ""
    property var currentVideos: []
    property var currentAlarms: []
    property var currentMarkers: []
}
