import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "components"

// The playback buttons; each forwards to the controller.
Item {
    id: root
    objectName: "controls"
    property bool hasVideo: false
    property bool isPlaying: false
    property var options: []
    property string selectedOption: "1"
    property int speedIndex: 4
    readonly property var rates: [-8, -4, -2, -1, 1, 2, 4, 8]
    property alias streamMenu: streamMenu

    implicitWidth: row.implicitWidth
    implicitHeight: 60
    height: 60

    function seekBy(seconds) {
        var p = videoWidget.get_current_read_time_is_ms() + seconds * 1000
        if (p < 0)
            p = 0
        videoWidget.set_zestream_reader_read_timestamp("" + p)
        isPlaying = true
    }
    function setRate(i) {
        speedIndex = i
        videoWidget.set_playback_rate(rates[i])
        isPlaying = true
    }
    function openStreamMenu() {
        streamMenu.visible = true
        sampler.lastHeight = -1
        sampler.start()
    }
    function chooseStream(name) {
        selectedOption = name
        streamMenu.close()
        speedIndex = 4
        videoWidget.set_playback_rate(1)
        videoWidget.set_selected_videostream(parseInt(name, 10))
    }

    Connections {
        target: typeof videoWidget !== "undefined" ? videoWidget : null
        ignoreUnknownSignals: true
        function onStartRead() {
            root.isPlaying = true
            root.hasVideo = true
            root.options = videoWidget.get_videostreams_list()
        }
        function onUpdateStreams() { root.options = videoWidget.get_videostreams_list() }
        function onDataChanged() {
            root.hasVideo = true
            root.speedIndex = 4
            videoWidget.set_playback_rate(1)
            root.isPlaying = false
        }
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        height: 60
        spacing: 10

        GridLayout {
            id: rateBlock
            columns: 4
            rowSpacing: 5
            columnSpacing: 5
            Repeater {
                model: root.rates
                delegate: ButtonControl {
                    objectName: "rate" + modelData
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 20
                    implicitHeight: 20
                    labelText: modelData + "x"
                    isHighlighted: root.speedIndex === index
                    enabled: root.hasVideo
                    tooltipText: modelData < 0 ? "Lecture en retour arrière à vitesse " + modelData + "x"
                                               : "Lecture en vitesse " + modelData + "x"
                    onClicked: root.setRate(index)
                }
            }
        }
        Item { Layout.preferredWidth: 40 - 2 * row.spacing; Layout.preferredHeight: 1 }
        RowLayout {
            spacing: 5
            ButtonControl { objectName: "back30"; iconSource: "minus-30"; enabled: root.hasVideo; tooltipText: "Reculer de 30 secondes"; onClicked: root.seekBy(-30) }
            ButtonControl { objectName: "back10"; iconSource: "minus-10"; enabled: root.hasVideo; tooltipText: "Reculer de 10 secondes"; onClicked: root.seekBy(-10) }
            ButtonControl { objectName: "back5"; iconSource: "minus-5"; enabled: root.hasVideo; tooltipText: "Reculer de 5 secondes"; onClicked: root.seekBy(-5) }
        }
        RowLayout {
            spacing: 5
            ButtonControl {
                objectName: "previousImage"; iconSource: "step_backward"; enabled: root.hasVideo; tooltipText: "Image précédente"
                onClicked: { videoWidget.previous_frame_button(); root.isPlaying = false }
            }
            ButtonControl {
                objectName: "playPause"; iconSource: root.isPlaying ? "pause" : "play"; enabled: root.hasVideo
                onClicked: {
                    if (root.isPlaying) {
                        videoWidget.pause_button()
                        root.isPlaying = false
                    } else {
                        videoWidget.start_button()
                        root.isPlaying = true
                    }
                }
            }
            ButtonControl {
                objectName: "nextImage"; iconSource: "step_forward"; enabled: root.hasVideo; tooltipText: "Image suivante"
                onClicked: { videoWidget.next_frame_button(); root.isPlaying = false }
            }
        }
        RowLayout {
            spacing: 5
            ButtonControl { objectName: "forward5"; iconSource: "more-5"; enabled: root.hasVideo; tooltipText: "Avancer de 5 secondes"; onClicked: root.seekBy(5) }
            ButtonControl { objectName: "forward10"; iconSource: "more-10"; enabled: root.hasVideo; tooltipText: "Avancer de 10 secondes"; onClicked: root.seekBy(10) }
            ButtonControl { objectName: "forward30"; iconSource: "more-30"; enabled: root.hasVideo; tooltipText: "Avancer de 30 secondes"; onClicked: root.seekBy(30) }
        }
        Item { Layout.preferredWidth: 40 - 2 * row.spacing; Layout.preferredHeight: 1 }
        RowLayout {
            spacing: 5
            ButtonControl { id: settingsButton; objectName: "settings"; iconSource: "settings"; enabled: root.hasVideo; tooltipText: "Paramêtres"; onClicked: root.openStreamMenu() }
            ButtonControl { objectName: "screenshot"; iconSource: "screenshot"; enabled: root.hasVideo; tooltipText: "Capture"; onClicked: videoWidget.snapshot_full_button() }
        }
        Item { Layout.preferredWidth: 0; Layout.preferredHeight: 1 }
        RowLayout {
            spacing: 5
            ButtonControl { objectName: "check"; iconSource: "check"; enabled: root.hasVideo; tooltipText: "Vérification de l'intégrité des données vidéo"; onClicked: videoWidget.check_integrity() }
            ButtonControl { objectName: "export"; iconSource: "export"; enabled: root.hasVideo; tooltipText: "Exportation vidéo"; onClicked: videoWidget.video_export() }
        }
    }

    // Waits for the menu's height to settle before placing it.
    Timer {
        id: sampler
        property real lastHeight: -1
        interval: 10
        repeat: true
        onTriggered: {
            var h = streamMenu.height
            if (h === lastHeight) {
                stop()
                var p = settingsButton.mapToItem(root, settingsButton.width, settingsButton.height)
                streamMenu.x = p.x
                streamMenu.y = p.y - h
                streamMenu.open()
            }
            lastHeight = h
        }
    }

    Popup {
        id: streamMenu
        objectName: "streamMenu"
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 0
        width: menuColumn.implicitWidth + 10
        background: Rectangle { color: "white"; radius: 4 }
        contentItem: Column {
            id: menuColumn
            spacing: 0
            Text {
                visible: root.options.length > 0
                text: "Choix du flux vidéo"
                font.bold: true
                padding: 3
            }
            Text {
                visible: root.options.length === 0
                text: "Aucun flux vidéo disponible"
                color: "grey"
                font.italic: true
                padding: 3
            }
            ButtonGroup { id: streamGroup; exclusive: true }
            Repeater {
                model: root.options
                delegate: RadioButton {
                    objectName: "stream" + modelData
                    text: "Vidéo " + modelData
                    topPadding: 2
                    bottomPadding: 2
                    ButtonGroup.group: streamGroup
                    checked: modelData === root.selectedOption
                    onClicked: root.chooseStream(modelData)
                }
            }
        }
    }
}
