// The statements of the rebuild run, as the run gives them to its queries: the alias and the
// connection they go through, the highest key, the products of the kinds AC and MP, the DELETE
// and the INSERT of a product's tax rows, and the savepoint of a product within its group.
// Tests and benchmarks of every layer take the run's statements from here, and the two tables as
// the demo database has them. The products query uses standard string literals so that it reads
// the same on every engine.
#pragma once

namespace norvale {

// The connection every query of the run uses, and the alias it is opened through.
inline constexpr char kRebuildAlias[] = "NORVALE";
inline constexpr char kRebuildDatabase[] = "MYNORVA";

inline constexpr char kHighestKeySQL[] = "SELECT MAX(imposto_produto) FROM IMPOSTOS_PRODUTOS";
inline constexpr char kProductsSQL[] =
    "SELECT produto, cod_produto FROM produtos WHERE tipo_prod in ('AC','MP')";
inline constexpr char kDeleteSQL[] = "DELETE FROM IMPOSTOS_PRODUTOS WHERE produto=:produto";
inline constexpr char kInsertSQL[] =
    "INSERT INTO IMPOSTOS_PRODUTOS (imposto_produto, produto, estado,icms,ipi,al_icms,"
    "ipi_incide_icms, red_ipi,red_icms,subst_icms,al_iss,al_ipi) values(:keyval, "
    ":produto,:estado,:icms,:ipi,:al_icms,:ipi_incide_icms,0,0,0,0,0)";

// The savepoint that each product of a group starts with.
inline constexpr char kSavepointSQL[] = "SAVEPOINT product";
inline constexpr char kReleaseSQL[] = "RELEASE SAVEPOINT product";
inline constexpr char kRollbackToSQL[] = "ROLLBACK TO SAVEPOINT product";

inline constexpr char kProdutosTableSQL[] =
    "CREATE TABLE produtos (produto INTEGER PRIMARY KEY, cod_produto VARCHAR(20), "
    "tipo_prod VARCHAR(2))";
inline constexpr char kImpostosProdutosTableSQL[] =
    "CREATE TABLE IMPOSTOS_PRODUTOS (imposto_produto INTEGER PRIMARY KEY, produto INTEGER, "
    "estado VARCHAR(2), icms VARCHAR(1), ipi VARCHAR(1), al_icms NUMERIC(6,2), "
    "ipi_incide_icms VARCHAR(1), red_ipi NUMERIC(6,2), red_icms NUMERIC(6,2), "
    "subst_icms NUMERIC(6,2), al_iss NUMERIC(6,2), al_ipi NUMERIC(6,2))";

}  // namespace norvale
