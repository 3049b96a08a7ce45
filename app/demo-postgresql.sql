-- The demo database on PostgreSQL, the same as app/demo.sql makes on SQLite: the two tables of
-- the rebuild run, 360 products of several kinds and, for a third of them, tax rows from an
-- earlier rebuild. scripts/pg-create loads it as the database's owner; by hand:
--   psql -v ON_ERROR_STOP=1 -U norvale -d norvale -f demo-postgresql.sql
-- Unquoted names are folded to lower case by PostgreSQL: IMPOSTOS_PRODUTOS is impostos_produtos,
-- as the program's statements, also unquoted, find it.
BEGIN;
CREATE TABLE produtos (
  produto     INTEGER PRIMARY KEY,
  cod_produto VARCHAR(20) NOT NULL,
  descricao   VARCHAR(60),
  tipo_prod   VARCHAR(2) NOT NULL
);
CREATE TABLE IMPOSTOS_PRODUTOS (
  imposto_produto INTEGER PRIMARY KEY,
  produto         INTEGER NOT NULL REFERENCES produtos (produto),
  estado          VARCHAR(2),
  icms            VARCHAR(1),
  ipi             VARCHAR(1),
  al_icms         NUMERIC(6, 2),
  ipi_incide_icms VARCHAR(1),
  red_ipi         NUMERIC(6, 2),
  red_icms        NUMERIC(6, 2),
  subst_icms      NUMERIC(6, 2),
  al_iss          NUMERIC(6, 2),
  al_ipi          NUMERIC(6, 2)
);
CREATE INDEX impostos_produtos_produto ON IMPOSTOS_PRODUTOS (produto);

INSERT INTO produtos (produto, cod_produto, descricao, tipo_prod)
SELECT i, 'P' || lpad(i::text, 5, '0'), 'Produto ' || i,
       CASE i % 6 WHEN 0 THEN 'AC' WHEN 1 THEN 'MP' WHEN 2 THEN 'AC'
                  WHEN 3 THEN 'PA' WHEN 4 THEN 'MP' ELSE 'SV' END
FROM generate_series(1, 360) AS i;

-- The keys SQLite gives in the order of insertion there: by product, SP before MG.
INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado, icms, ipi, al_icms,
                               ipi_incide_icms, red_ipi, red_icms, subst_icms, al_iss, al_ipi)
SELECT row_number() OVER (ORDER BY produto, uf.estado DESC), produto, uf.estado, 'T', 'I',
       uf.al_icms, 'F', 0, 0, 0, 0, 0
FROM produtos, (VALUES ('SP', 17), ('MG', 18)) AS uf (estado, al_icms)
WHERE produto % 3 = 0;
COMMIT;
