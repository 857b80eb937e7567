// The launch dialog of a multicluster: one more copy of the interface for each checked cluster.
#include "Launch.h"

#include <Xm/DialogS.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Dialogs.h"
#include "Runner.h"
#include "log/Catalog.h"
#include "xzelva.h"

Widget launch_window = nullptr, launch_box = nullptr;
std::vector<Widget> launch_ckbox;
std::string launch_program;

namespace {

std::string cat(int set, int number, const char *deflt) {
    return Catalog::process().text(set, number, deflt);
}

// The interface's own program of this build, from the directory it was started from.
std::string own_program() {
    if (!launch_program.empty()) return launch_program;
    const char *name = ReducedBuild ? "xzelva_so" : "xzelva";
    char b[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
    if (n > 0) {
        std::string dir(b, static_cast<size_t>(n));
        dir.resize(dir.rfind('/'));
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return name;
}

void launch_cancel(Widget, XtPointer, XtPointer) {
    if (launch_window) XtPopdown(launch_window);
}

void launch_help(Widget w, XtPointer, XtPointer) { tkHelp(w, reinterpret_cast<XtPointer>(263L), nullptr); }

}  // namespace

void cluster_launch_cb(Widget, XtPointer, XtPointer) {
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    XtVaGetValues(main_window, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
    int cx = x, cy = y;
    const auto &clusters = config_info.clusters;
    for (size_t i = 0; i < clusters.size() && i < launch_ckbox.size(); ++i) {
        if (!strcasecmp(clusters[i].c_str(), config_info.local_cluster.c_str())) continue;
        if (!XmToggleButtonGetState(launch_ckbox[i])) continue;
        if (ReducedBuild)
            xzelva_dprintf(0x83, 33, 317, "Launching xzelva_so for cluster %1$s.", clusters[i].c_str());
        else
            xzelva_dprintf(0x83, 33, 311, "Launching xzelva for cluster %1$s.", clusters[i].c_str());
        cx += 100;
        cy += 25;
        // The copy is the interface's own program with its own arguments; no shell starts it.
        std::vector<std::string> argv = {own_program(), "-X", clusters[i]};
        argv.insert(argv.end(), launch_args.begin(), launch_args.end());
        argv.emplace_back("-geometry");
        argv.push_back(std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(cx) + "+" +
                       std::to_string(cy - 24));
        tkSystem(argv, nullptr);
    }
    if (launch_window) XtPopdown(launch_window);
}

void tkLaunchDialog(Widget parent) {
    std::string title = ReducedBuild ? cat(34, 148, "Start xzelva_so for remote clusters")
                                     : cat(34, 147, "Start xzelva for remote clusters");
    std::string frame_title = ReducedBuild ? cat(34, 150, "Start xzelva_so for the checked clusters")
                                           : cat(34, 149, "Start xzelva for the checked clusters");
    // Modal through the exclusive grab it pops up with.
    launch_window =
        XtVaCreatePopupShell("launch", xmDialogShellWidgetClass, parent, XmNtitle, title.c_str(), nullptr);
    static const ActionItem Launch_Actions[] = {
        {"Start", 0, cluster_launch_cb, nullptr, 0},
        {"Cancel", 1, launch_cancel, nullptr, 0},
        {"Help", 0, launch_help, nullptr, 263},
    };
    Widget work = tkCreate_Custom_Dialogue(launch_window, "launch", Launch_Actions, 3, false);
    Widget frame = XtVaCreateWidget("launch_frame", xmFrameWidgetClass, work, XmNtopAttachment, XmATTACH_FORM,
                                    XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                    XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XmString l = XmStringCreateLocalized(const_cast<char *>(frame_title.c_str()));
    Widget label = XtVaCreateWidget("launch_label", xmLabelWidgetClass, frame, XmNchildType,
                                    XmFRAME_TITLE_CHILD, XmNlabelString, l, nullptr);
    XmStringFree(l);
    launch_box = XmCreateSimpleCheckBox(frame, const_cast<char *>("launch_box"), nullptr, 0);
    launch_ckbox.clear();
    // Every cluster gets its button; the local one stays hidden.
    for (const auto &c : config_info.clusters) {
        Widget b = XtVaCreateWidget(c.c_str(), xmToggleButtonWidgetClass, launch_box, XmNset, True, nullptr);
        if (strcasecmp(c.c_str(), config_info.local_cluster.c_str())) XtManageChild(b);
        launch_ckbox.push_back(b);
    }
    XtManageChild(launch_box);
    XtManageChild(label);
    XtManageChild(frame);
    XtManageChild(work);
    XtManageChild(XtParent(work));
    center_me(parent, launch_window);
    XtPopup(launch_window, XtGrabExclusive);
}
