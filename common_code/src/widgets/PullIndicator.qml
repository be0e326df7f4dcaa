// The pull-to-refresh indicator: shown while the pull's reload runs.
import QtQuick
import QtQuick.Controls.Basic

BusyIndicator {
    // A PullRefresh (its `refreshing`).
    property QtObject flag: null
    visible: flag !== null && flag.refreshing
    running: visible
    width: 28; height: 28
    z: 3
}
