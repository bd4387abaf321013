#pragma once

// How long a window takes to answer its window manager: a thread with a
// connection of its own to the X server sends the window a _NET_WM_PING
// every few milliseconds, as a window manager does to find a program that
// hangs, and notes when each answer comes back. Qt answers the ping on its
// GUI thread, so the wait is how long the user's clicks and keys would wait.
// There is no window manager under xvfb-run: the answers sent to the root
// window are read here.

#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class WmPinger
{
public:
    struct Ping {
        std::int64_t sent_us = 0;
        std::int64_t answered_us = -1;  // -1: not answered (yet)
    };

    WmPinger() = default;
    ~WmPinger()
    {
        stop();
        if (m_conn)
            xcb_disconnect(m_conn);
    }
    WmPinger(const WmPinger&) = delete;
    WmPinger& operator=(const WmPinger&) = delete;

    static std::int64_t now_us()
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }

    // False when the X server cannot be reached.
    bool connect_display()
    {
        if (m_conn)
            return true;
        int screen_number = 0;
        m_conn = xcb_connect(nullptr, &screen_number);
        if (!m_conn || xcb_connection_has_error(m_conn)) {
            m_conn = nullptr;
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        for (int i = 0; i < screen_number; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        m_pid = atom("_NET_WM_PID");
        // Qt sends its answers to the root window for the clients that
        // select its structure events (or redirect its children's).
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_conn);
        return true;
    }

    // The largest viewable top-level window of a process, 0 when none shows.
    std::uint32_t window_of_process(std::int64_t pid)
    {
        if (!connect_display())
            return 0;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr);
        if (!tree)
            return 0;
        std::uint32_t best = 0;
        int best_area = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            xcb_get_window_attributes_reply_t* attrs =
                xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, w), nullptr);
            const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attrs);
            if (!viewable)
                continue;
            xcb_get_property_reply_t* prop = xcb_get_property_reply(
                m_conn, xcb_get_property(m_conn, 0, w, m_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool mine = prop && xcb_get_property_value_length(prop) == 4
                && *static_cast<const std::uint32_t*>(xcb_get_property_value(prop)) == std::uint32_t(pid);
            std::free(prop);
            if (!mine)
                continue;
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, w), nullptr);
            const int area = geometry ? int(geometry->width) * int(geometry->height) : 0;
            std::free(geometry);
            if (area > best_area) {
                best_area = area;
                best = w;
            }
        }
        std::free(tree);
        return best;
    }

    // Pings the window every period_ms until stop().
    void start(std::uint32_t window, int period_ms)
    {
        stop();
        if (!connect_display())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pings.clear();
        }
        m_window = window;
        m_running = true;
        m_thread = std::thread([this, period_ms] { run(period_ms); });
    }

    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::vector<Ping> pings() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pings;
    }

    // The longest wait of the pings sent from from_us on; one still
    // unanswered counts until now.
    double longest_ms(std::int64_t from_us = 0) const
    {
        const std::int64_t now = now_us();
        std::int64_t longest = 0;
        for (const Ping& p : pings())
            if (p.sent_us >= from_us)
                longest = std::max(longest, (p.answered_us < 0 ? now : p.answered_us) - p.sent_us);
        return double(longest) / 1000.0;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    void send_ping(std::uint32_t stamp)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof(event));
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = m_protocols;
        event.data.data32[0] = m_ping;
        event.data.data32[1] = stamp;
        event.data.data32[2] = m_window;
        xcb_send_event(m_conn, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_conn);
    }

    void run(int period_ms)
    {
        std::uint32_t stamp = 0;
        std::int64_t next = now_us();
        while (m_running) {
            const std::int64_t now = now_us();
            if (now >= next) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_pings.push_back(Ping{now, -1});
                }
                send_ping(++stamp);
                next = now + std::int64_t(period_ms) * 1000;
            }
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn)) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                    if (m->data.data32[0] == m_ping && m->window == m_root) {
                        const std::uint32_t got = m->data.data32[1];
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (got >= 1 && got <= m_pings.size() && m_pings[got - 1].answered_us < 0)
                            m_pings[got - 1].answered_us = now_us();
                    }
                }
                std::free(e);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_atom_t m_protocols = 0;
    xcb_atom_t m_ping = 0;
    xcb_atom_t m_pid = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Ping> m_pings;
};

} // namespace bench
