#pragma once

// The panels of the main window's sidebar, in their order.
enum class MainPanel { issues, plan, stats, notifications, admin };
