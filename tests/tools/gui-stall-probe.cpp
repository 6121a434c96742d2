// Measures from outside how long a program's GUI thread goes without
// handling its events: every few milliseconds it sends the program's window
// the window manager's ping (_NET_WM_PING), which the toolkit answers from
// the GUI thread's event loop, and times each answer. Not installed.
//
//   gui-stall-probe --pid PID [--seconds 60] [--every-ms 5] [--report-ms 50]
//
// Prints one line per stall longer than --report-ms ("stall <ms> at <s>",
// seconds since the probe found the window) and a last JSON line with the
// longest stall, the pings sent and answered. Exit status: 0 done, 1 bad
// arguments, 2 no X display, 3 no window of that pid within 60 s.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
}

// A top-level window of `pid` that is mapped and takes pings, or 0. The
// largest such window is the main window (dialogs and the splash are smaller).
xcb_window_t findWindow(xcb_connection_t* c, xcb_window_t root, uint32_t pid, xcb_atom_t pidAtom,
                        xcb_atom_t protocols, xcb_atom_t ping) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    xcb_window_t best = 0;
    uint32_t bestArea = 0;
    std::vector<xcb_window_t> todo(xcb_query_tree_children(tree),
                                   xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
    std::free(tree);
    // Under a window manager the program's windows sit one level down, in frames.
    for (size_t i = 0; i < todo.size(); ++i) {
        const xcb_window_t w = todo[i];
        xcb_get_property_reply_t* p =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = p && xcb_get_property_value_length(p) == 4 &&
                          *static_cast<uint32_t*>(xcb_get_property_value(p)) == pid;
        std::free(p);
        if (!ours) {
            if (xcb_query_tree_reply_t* sub = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
                todo.insert(todo.end(), xcb_query_tree_children(sub),
                            xcb_query_tree_children(sub) + xcb_query_tree_children_length(sub));
                std::free(sub);
            }
            continue;
        }
        xcb_get_property_reply_t* pr =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
        bool pings = false;
        if (pr) {
            const auto* list = static_cast<xcb_atom_t*>(xcb_get_property_value(pr));
            for (int k = 0; k < xcb_get_property_value_length(pr) / 4; ++k) pings = pings || list[k] == ping;
            std::free(pr);
        }
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        const uint32_t area = g ? uint32_t(g->width) * g->height : 0;
        std::free(g);
        if (pings && mapped && area > bestArea) {
            best = w;
            bestArea = area;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t pid = 0;
    double seconds = 60;
    int everyMs = 5;
    int reportMs = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--pid") pid = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (k == "--seconds") seconds = std::strtod(argv[i + 1], nullptr);
        else if (k == "--every-ms") everyMs = std::max(1, std::atoi(argv[i + 1]));
        else if (k == "--report-ms") reportMs = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 1;
        }
    }
    if (pid == 0) {
        std::fprintf(stderr, "usage: gui-stall-probe --pid PID [--seconds S] [--every-ms MS] [--report-ms MS]\n");
        return 1;
    }
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    if (!c || xcb_connection_has_error(c)) return 2;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNo; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");

    xcb_window_t target = 0;
    for (int tries = 0; tries < 600 && !target; ++tries) {
        target = findWindow(c, root, pid, pidAtom, protocols, ping);
        if (!target) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!target) return 3;
    // The answers go to the root window for Structure Notify and Substructure
    // Redirect; the first is enough to see them without taking the window
    // manager's place.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const Clock::time_point start = Clock::now();
    auto sinceStartS = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    std::map<uint32_t, Clock::time_point> outstanding;  // by sequence
    uint32_t next = 1;
    uint64_t sent = 0, answered = 0;
    double longestMs = 0, longestAtS = 0;
    Clock::time_point nextSend = start;
    Clock::time_point reportedUntil = start;  // the end of the last stall reported
    const Clock::time_point end = start + std::chrono::milliseconds(int64_t(seconds * 1000));
    while (Clock::now() < end) {
        const Clock::time_point now = Clock::now();
        if (now >= nextSend) {
            xcb_client_message_event_t e{};
            e.response_type = XCB_CLIENT_MESSAGE;
            e.format = 32;
            e.window = target;
            e.type = protocols;
            e.data.data32[0] = ping;
            e.data.data32[1] = next;  // the timestamp field carries our sequence
            e.data.data32[2] = target;
            xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
            xcb_flush(c);
            outstanding[next++] = now;
            ++sent;
            nextSend = now + std::chrono::milliseconds(everyMs);
        }
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
                if (m->data.data32[0] == ping) {
                    auto found = outstanding.find(m->data.data32[1]);
                    if (found != outstanding.end()) {
                        const Clock::time_point at = Clock::now();
                        const double ms = std::chrono::duration<double, std::milli>(at - found->second).count();
                        ++answered;
                        if (ms > longestMs) {
                            longestMs = ms;
                            longestAtS = sinceStartS(found->second);
                        }
                        // One line per stall: the pings sent during it are answered
                        // with it, each a little later than the one before.
                        if (ms >= reportMs && found->second >= reportedUntil) {
                            std::printf("stall %.0f ms at %.2f s\n", ms, sinceStartS(found->second));
                            reportedUntil = at;
                        }
                        outstanding.erase(found);
                    }
                }
            }
            std::free(ev);
        }
        if (xcb_connection_has_error(c)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::fflush(stdout);
    }
    // A stall still going on at the end counts from its oldest ping.
    if (!outstanding.empty()) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - outstanding.begin()->second).count();
        if (ms > longestMs) {
            longestMs = ms;
            longestAtS = sinceStartS(outstanding.begin()->second);
        }
    }
    std::printf("{\"longestStallMs\":%.1f,\"atSeconds\":%.2f,\"pingsSent\":%llu,\"pingsAnswered\":%llu}\n", longestMs,
                longestAtS, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(answered));
    xcb_disconnect(c);
    return 0;
}
