import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import PlayerBrivane 1.0
import "components"

// The panel beside the video: tab buttons, camera selector and the home,
// alarms and markers tabs. Collapses to a column of tab buttons.
Rectangle {
    id: panel
    objectName: "sidePanel"
    color: "#1E1E1E"

    signal panelStateChanged(bool isOpen)
    property bool panelOpen: true
    property int currentTab: 0
    property var _videoWidget: null
    readonly property string icons: "qrc:/qml/Viviviva/resources/icons/"
    property alias cameraSelector: cameraSelector
    property alias cameraModel: cameraModel
    property alias homePanel: homePanel
    property alias alarmsPanel: alarmsPanel
    property alias markersPanel: markersPanel

    Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    function selectTab(i) {
        if (panelOpen && currentTab === i)
            return
        currentTab = i
        if (!panelOpen) {
            panelOpen = true
            panelStateChanged(true)
        }
    }
    function collapse() {
        currentTab = 0
        panelOpen = false
        panelStateChanged(false)
    }

    Component.onCompleted: {
        if (typeof videoWidget !== "undefined" && videoWidget) {
            _videoWidget = videoWidget
            alarmsPanel.videoWidget = videoWidget
            markersPanel.videoWidget = videoWidget
        } else {
            console.error("[SidePanel] videoWidget global INEXISTANT dans ce contexte !")
        }
        homePanel.startUp()
    }

    ListModel { id: cameraModel }

    SeparatorBrivane {
        vertical: true
        borderWidth: 4
        borderColor: "#A0A0A0"
        anchors.right: parent.right
        y: 15
        height: panel.height * 0.8
        z: 5
    }

    component TabButtonRow: ButtonTab {
        property int tab: 0
        checkable: false
        checked: panel.currentTab === tab
        borderColor: panel.currentTab === tab ? "white" : "transparent"
        onClicked: panel.selectTab(tab)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 30
        anchors.bottomMargin: 30
        spacing: 0
        clip: true

        Item {
            id: navigation
            Layout.fillWidth: true
            Layout.preferredHeight: panel.panelOpen ? 60 : -1
            Layout.fillHeight: !panel.panelOpen
            Layout.bottomMargin: panel.panelOpen ? 30 : 0

            RowLayout {
                id: openTabs
                objectName: "openTabs"
                anchors.fill: parent
                spacing: 10
                opacity: panel.panelOpen ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                Item { Layout.preferredWidth: 0 }
                TabButtonRow { objectName: "homeTab"; tab: 0; iconSource: panel.icons + "home.svg" }
                TabButtonRow { objectName: "alarmsTab"; tab: 1; iconSource: panel.icons + "alarm.svg" }
                TabButtonRow { objectName: "markersTab"; tab: 2; iconSource: panel.icons + "mark.svg" }
                Item { Layout.fillWidth: true }
                ButtonTab {
                    id: collapseButton
                    objectName: "collapseButton"
                    Layout.rightMargin: 10
                    noBackground: false
                    borderColor: "transparent"
                    contentItem: Item {
                        Image {
                            anchors.centerIn: parent
                            width: 30; height: 30
                            sourceSize: Qt.size(30, 30)
                            source: panel.icons + "minimize.svg"
                        }
                    }
                    background: Rectangle {
                        radius: 10
                        color: collapseButton.pressed ? "#CCCCCC" : collapseButton.hovered ? "#3E3E3E" : "transparent"
                    }
                    onClicked: panel.collapse()
                }
            }
            Column {
                id: closedTabs
                objectName: "closedTabs"
                anchors.centerIn: parent
                spacing: 20
                opacity: panel.panelOpen ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                TabButtonRow { objectName: "homeTabClosed"; tab: 0; iconSource: panel.icons + "home.svg" }
                TabButtonRow { objectName: "alarmsTabClosed"; tab: 1; iconSource: panel.icons + "alarm.svg" }
                TabButtonRow { objectName: "markersTabClosed"; tab: 2; iconSource: panel.icons + "mark.svg" }
            }
        }

        Rectangle {
            id: container
            Layout.fillWidth: true
            Layout.fillHeight: panel.panelOpen
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            visible: opacity > 0
            opacity: panel.panelOpen ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            color: "#1A1A1A"
            radius: 10
            // Square bottom corners.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 10
                color: parent.color
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 10
                ButtonCamera {
                    id: cameraSelector
                    objectName: "cameraSelector"
                    Layout.fillWidth: true
                    Layout.leftMargin: 19
                    Layout.rightMargin: 19
                    Layout.topMargin: 19
                    color: "transparent"
                    radius: 8
                    model: cameraModel
                    onCameraChanged: function(index) {
                        if (index >= 0 && cameraModel.count > 0 && panel._videoWidget)
                            panel._videoWidget.set_selected_camera(cameraModel.get(index).camera)
                    }
                }
                StackLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    currentIndex: panel.currentTab
                    HomePanel {
                        id: homePanel
                        sidePanel: panel
                    }
                    AlarmsPanel { id: alarmsPanel }
                    MarkersPanel { id: markersPanel }
                }
            }
        }
    }
}
