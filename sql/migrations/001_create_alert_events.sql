-- Alerts as the alert system stores them: one row per accepted alert.
-- id is the alert's number; the alert system continues numbering after the
-- highest id stored here, so a database kept across runs stays consistent.
CREATE TABLE IF NOT EXISTS alert_events (
    id             INTEGER PRIMARY KEY,
    alert_type     TEXT    NOT NULL,
    severity       INTEGER NOT NULL DEFAULT 0,
    source_app     TEXT    NOT NULL DEFAULT '',
    frequency_hz   REAL    NOT NULL DEFAULT 0,
    amplitude_dbm  REAL    NOT NULL DEFAULT 0,
    sensor_type    INTEGER NOT NULL DEFAULT 0,
    sensor_value   REAL    NOT NULL DEFAULT 0,
    description    TEXT    NOT NULL DEFAULT '',
    acknowledged   INTEGER NOT NULL DEFAULT 0 CHECK (acknowledged IN (0, 1)),
    correlation_id TEXT    NOT NULL DEFAULT '',
    timestamp_us   INTEGER NOT NULL
);

-- Look-backs over a time span ("the last 60 s").
CREATE INDEX IF NOT EXISTS idx_alert_events_timestamp ON alert_events (timestamp_us);
