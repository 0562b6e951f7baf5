-- The shared record database with least privilege. The tables belong to an owner role (the
-- one that ran isp first against the empty database); every station logs in with a role of
-- its own, member of isp_station, which may read every run, add runs and change only the runs
-- it added itself: a station's password opens no other station's records, and no station can
-- delete a run or change the tables.
--
-- Run once as a superuser (or a role with CREATEROLE that owns the tables), connected to the
-- record database, after the owner's first run made the tables:
--   psql -v ON_ERROR_STOP=1 -d records -f records-roles.sql
-- Then, per station:  CREATE ROLE station_7 LOGIN PASSWORD '...' IN ROLE isp_station;
-- A newer isp that brings new tables is run once by the owner before the stations use it.

DO $$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'isp_station') THEN
    CREATE ROLE isp_station NOLOGIN;
  END IF;
END $$;

-- Who added each run: filled in by the server, never by the station.
ALTER TABLE runs ADD COLUMN IF NOT EXISTS written_by name NOT NULL DEFAULT current_user;

REVOKE ALL ON runs, schema_version FROM PUBLIC;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO isp_station;
GRANT SELECT ON schema_version TO isp_station;
GRANT SELECT, INSERT, UPDATE ON runs TO isp_station;
GRANT USAGE ON SEQUENCE runs_id_seq TO isp_station;

ALTER TABLE runs ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS runs_read ON runs;
DROP POLICY IF EXISTS runs_add ON runs;
DROP POLICY IF EXISTS runs_own ON runs;
CREATE POLICY runs_read ON runs FOR SELECT TO isp_station USING (true);
CREATE POLICY runs_add ON runs FOR INSERT TO isp_station WITH CHECK (written_by = current_user);
CREATE POLICY runs_own ON runs FOR UPDATE TO isp_station
  USING (written_by = current_user) WITH CHECK (written_by = current_user);
