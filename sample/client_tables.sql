-- The tables every client schema holds, defined once: function codes with their type and
-- cost-centre relation (1 fixed, 2 variable), personnel assignments with their validity, and
-- canteen bookings.  An installation script asks for them with a line
--   -- @client-tables SCHEMA...
-- which the script that loads it (scripts/demo, the tests' server helper) replaces by these
-- statements for each schema named, {SCHEMA} standing for the schema; these comment lines are
-- left out.
CREATE TABLE {SCHEMA}.Zkv131Fcd (
    FcdNum varchar(3) NOT NULL,
    FcdTyp smallint NULL,
    FcdTft int NULL,
    FcdKsb int NULL
)
CREATE TABLE {SCHEMA}.Zkv311Zuo (
    ZuoPnr char(8) NOT NULL,
    ZuoGvo datetime NOT NULL,
    ZuoGbi datetime NULL,
    ZuoKsb int NULL,
    ZuoKst varchar(30) NULL
)
CREATE TABLE {SCHEMA}.Zkv321Kan (
    KanPor char(2) NOT NULL,
    KanFcd char(2) NOT NULL,
    KanDtm char(8) NOT NULL,
    KanUhr char(4) NOT NULL,
    KanMsk char(3) NOT NULL,
    KanAwn char(8) NOT NULL,
    KanDat char(4) NOT NULL
)
GO
