import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerBrivane 1.0
import "components"

// The home tab: recording tree, day calendar, re-index button. Drives the
// selection: folder, days, the day's cameras, a camera.
Rectangle {
    id: home
    objectName: "homePanel"
    property var sidePanel: null
    property string selectedDate: ""
    property string selectedCamera: ""
    property var availableDates: []
    property bool indexing: false
    property string buttonText: "Aucun dossier sélectionné"
    // The running generation reported a failure (its end follows).
    property bool generationFailed: false
    property alias calendar: calendar
    property alias reindexButton: reindexButton
    property alias folderButton: folderButton
    property alias statusText: statusText
    property alias progressText: progressText

    readonly property var controller: sidePanel ? sidePanel._videoWidget : null

    color: "#1A1A1A"
    radius: 10
    // Square top corners.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 10
        color: parent.color
    }

    function getFolderDisplayName(path) {
        if (!path || path === "")
            return "Aucun dossier sélectionné"
        var parts = ("" + path).split("/")
        return "/" + parts[parts.length - 1]
    }
    function clearLists() {
        AppState.currentAlarms = []
        AppState.currentMarkers = []
        AppState.currentVideos = []
    }
    function startUp() {
        if (!controller || typeof AppInfo === "undefined")
            return
        if (AppState.currentFolder === "" && controller.is_brivane_directory(AppInfo.appDir))
            selectFolder(AppInfo.appDir)
        else if (AppState.currentFolder === "" && controller.is_brivane_directory(AppInfo.parentBrivaneDir))
            selectFolder(AppInfo.parentBrivaneDir)
    }
    function openFolder() {
        selectFolder(ZeFolderDialogController.openFolderDialog())
    }
    function selectFolder(path) {
        buttonText = getFolderDisplayName(path)
        AppState.currentFolder = path
        var dates = controller.get_available_days(path)
        availableDates = dates
        calendar.availableDates = JSON.stringify(dates)
        var day = controller.selected_date()
        if (day && day !== "") {
            selectedDate = day
            var p = day.split("-")
            if (p.length === 3 && !isNaN(parseInt(p[0])) && !isNaN(parseInt(p[1])) && !isNaN(parseInt(p[2]))) {
                var d = new Date(parseInt(p[0], 10), parseInt(p[1], 10) - 1, parseInt(p[2], 10))
                calendar.selectedDate = d
                calendar.currentMonth = new Date(d.getFullYear(), d.getMonth(), 1)
            }
            loadCameras()
        } else {
            selectedDate = ""
            selectedCamera = ""
            sidePanel.cameraModel.clear()
            buttonText = "Aucun dossier sélectionné"
        }
        clearLists()
    }
    function pad2(n) { return n < 10 ? "0" + n : "" + n }
    function onDateSelected(date) {
        selectedDate = date.getFullYear() + "-" + pad2(date.getMonth() + 1) + "-" + pad2(date.getDate())
        controller.set_selected_date(selectedDate)
        loadCameras()
    }
    function loadCameras() {
        if (selectedDate === "") {
            console.log("[HomePanel] loadCameras: no day selected")
            return
        }
        selectedCamera = controller.selected_camera()
        sidePanel.cameraModel.clear()
        reindexButton.enabled = false
        calendar.enabled = false
        controller.get_cameras_for_date_async(selectedDate)
    }
    function onCameraSelected(name) {
        selectedCamera = name
        controller.set_selected_camera(name)
        AppState.currentVideos = controller.day_timestamp_list()
        AppState.currentAlarms = controller.day_alarm_list_string()
        AppState.currentMarkers = controller.day_tags_list_string()
    }
    function startBlinking() {
        statusFade.stop()
        statusTimer.stop()
        statusText.visible = false
        progressFadeOut.stop()
        blink.restart()
    }
    function endBlinking(success) {
        blink.stop()
        progressFadeOut.restart()
        reindexButton.enabled = true
        calendar.enabled = true
        statusText.text = success ? "Indexation terminée" : "Échec de l’indexation"
        statusText.color = success ? "white" : "red"
        statusText.opacity = 1
        statusText.visible = true
        statusTimer.restart()
    }

    Connections {
        target: home.controller
        ignoreUnknownSignals: true
        function onCamerasForDateReady(cameras) {
            var model = home.sidePanel.cameraModel
            model.clear()
            if (cameras.length > 0) {
                for (var i = 0; i < cameras.length; ++i)
                    model.append({ "camera": cameras[i] })
                var chosen = 0
                var kept = home.selectedCamera !== "" ? cameras.indexOf(home.selectedCamera) : -1
                if (kept >= 0)
                    chosen = kept
                else if (home.selectedCamera !== "")
                    console.warn("[HomePanel] camera " + home.selectedCamera + " not in this day, first one taken")
                home.sidePanel.cameraSelector.currentIndex = chosen
                home.onCameraSelected(cameras[chosen])
                reindexButton.enabled = true
                calendar.enabled = true
            } else {
                home.clearLists()
            }
        }
        function onCamerasForDateError(message) {
            console.warn("[HomePanel] " + message)
            home.sidePanel.cameraModel.clear()
            reindexButton.enabled = false
            home.clearLists()
        }
        function onStartIndexGeneration() {
            home.generationFailed = false
            home.startBlinking()
            home.indexing = true
        }
        function onIndexGenerated() {
            home.loadCameras()
            // A failure already reported keeps its message.
            if (!home.generationFailed)
                home.endBlinking(true)
            home.generationFailed = false
            home.indexing = false
        }
        function onIndexFailed() {
            home.generationFailed = true
            home.endBlinking(false)
            home.indexing = false
        }
    }

    SequentialAnimation {
        id: blink
        loops: Animation.Infinite
        NumberAnimation { target: progressText; property: "opacity"; from: 0; to: 1; duration: 1000 }
        NumberAnimation { target: progressText; property: "opacity"; from: 1; to: 0; duration: 1000 }
    }
    NumberAnimation { id: progressFadeOut; target: progressText; property: "opacity"; to: 0; duration: 800 }
    Timer {
        id: statusTimer
        interval: 5000
        onTriggered: statusFade.restart()
    }
    SequentialAnimation {
        id: statusFade
        NumberAnimation { target: statusText; property: "opacity"; to: 0; duration: 800 }
        ScriptAction { script: statusText.visible = false }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        clip: true

        CustomCalendar {
            id: calendar
            objectName: "calendar"
            compact: true
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.preferredHeight: implicitHeight
            onDateSelected: function(date) { home.onDateSelected(date) }
        }
        Item { Layout.preferredHeight: 8 }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            spacing: 8
            ButtonControl {
                id: reindexButton
                objectName: "reindexButton"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                iconSource: "refresh"
                tooltipText: "Re-générer l’indexation des fichiers"
                enabled: false
                onClicked: {
                    home.generationFailed = false
                    home.startBlinking()
                    home.controller.regenerate_index()
                    reindexButton.enabled = false
                    calendar.enabled = false
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 24
                Text {
                    id: progressText
                    objectName: "progressText"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Indexation en cours..."
                    color: "white"
                    font.bold: true
                    opacity: 0
                }
                Text {
                    id: statusText
                    objectName: "statusText"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    font.bold: true
                    visible: false
                }
            }
        }
        Item { Layout.preferredHeight: 15 }
        ButtonBrivane {
            id: folderButton
            objectName: "folderButton"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            iconSource: "qrc:/qml/Viviviva/resources/icons/folder_white.svg"
            text: home.buttonText
            onClicked: home.openFolder()
        }
        Item { Layout.fillHeight: true }
    }

    // Takes every pointer event while an index generation runs.
    MouseArea {
        id: blocker
        objectName: "inputBlocker"
        anchors.fill: parent
        z: 100
        enabled: home.indexing
        visible: home.indexing
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        cursorShape: Qt.BusyCursor
        onWheel: function(wheel) { wheel.accepted = true }
    }
}
